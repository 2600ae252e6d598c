"""Host-peer side of the hybrid wire protocol: identifiers by name, datastream encoding and decoding,
and the requests and replies a host peer exchanges. Standard library only; written apart from the
daemon's C++ code so that a mistake in one cannot hide behind the same mistake in the other."""
import struct

# (identifier, name), in the protocol's own order.
IDENTIFIERS = [
    (0x0001, "MERXD_CMD_RSP_RETURN_CODE"),
    (0x0002, "MERXD_CMD_RSP_ERRNO"),
    (0x0003, "MERXD_HE_DEID"),
    (0x0004, "MERXD_AE_DEID"),
    (0x0005, "MERXD_STDIO_EOF"),
    (0x0006, "MERXD_USERNAME"),
    (0x0007, "MERXD_HE_PID"),
    (0x0008, "MERXD_AE_PID"),
    (0x0009, "MERXD_VERSION_ID"),
    (0x000A, "MERXD_DEID"),
    (0x000B, "MERXD_PID"),
    (0x000C, "MERXD_HMERXD_IP"),
    (0x000D, "MERXD_AMERXD_IP"),
    (0x000E, "MERXD_EVENT_ID"),
    (0x000F, "MERXD_PARENT_PORT"),
    (0x0010, "MERXD_DMLID"),
    (0x0011, "MERXD_MY_DEID"),
    (0x0012, "MERXD_MY_PID"),
    (0x0013, "MERXD_EVENT_DATA"),
    (0x0014, "MERXD_CWD_HANDLE"),
    (0x0015, "MERXD_HE_IP"),
    (0x0016, "MERXD_HE_PORT"),
    (0x0017, "MERXD_ERROR_OBJECT_HANDLE"),
    (0x0018, "MERXD_NETWORK_TYPE"),
    (0x0019, "MERXD_NETWORK_ADDR"),
    (0x0100, "MERXD_CMD_INIT"),
    (0x0101, "MERXD_CMD_INIT_DEBUG"),
    (0x8100, "MERXD_CMD_INIT_RSP"),
    (0x0200, "MERXD_CMD_EXIT"),
    (0x8200, "MERXD_CMD_EXIT_RSP"),
    (0x0300, "MERXD_CMD_RESERVE"),
    (0x8300, "MERXD_CMD_RESERVE_RSP"),
    (0x0400, "MERXD_CMD_RELEASE"),
    (0x8400, "MERXD_CMD_RELEASE_RSP"),
    (0x0500, "MERXD_CMD_EXEC"),
    (0x0501, "MERXD_CMD_EXEC_ARG"),
    (0x0502, "MERXD_CMD_EXEC_ENV"),
    (0x8500, "MERXD_CMD_EXEC_RSP"),
    (0x0600, "MERXD_CMD_STDOUT"),
    (0x8600, "MERXD_CMD_STDOUT_RSP"),
    (0x0700, "MERXD_CMD_STDERR"),
    (0x8700, "MERXD_CMD_STDERR_RSP"),
    (0x0800, "MERXD_CMD_WAITPID"),
    (0x8800, "MERXD_CMD_WAITPID_RSP"),
    (0x8801, "MERXD_CMD_WAITPID_RSP_STATUS"),
    (0x8802, "MERXD_CMD_WAITPID_RSP_RC"),
    (0x0900, "MERXD_CMD_TERMINATE"),
    (0x0901, "MERXD_CMD_TERMINATE_TIMEOUT"),
    (0x8900, "MERXD_CMD_TERMINATE_RSP"),
    (0x0A00, "MERXD_CMD_REGISTRY_SET"),
    (0x8A00, "MERXD_CMD_REGISTRY_SET_RSP"),
    (0x0B00, "MERXD_CMD_REGISTRY_GET"),
    (0x8B00, "MERXD_CMD_REGISTRY_GET_RSP"),
    (0x8B01, "MERXD_CMD_REGISTRY_GET_VALUE"),
    (0x0C00, "MERXD_CMD_DML_STATUS"),
    (0x0C01, "MERXD_CMD_DML_STATUS_CODE"),
    (0x0C02, "MERXD_CMD_DML_STATUS_LAUNCH_FAILURE"),
    (0x8C00, "MERXD_CMD_DML_STATUS_RSP"),
    (0x0D00, "MERXD_CMD_REGISTER_LISTENER"),
    (0x0D01, "MERXD_CMD_REGISTER_LISTENER_IP"),
    (0x0D02, "MERXD_CMD_REGISTER_LISTENER_PORT"),
    (0x8D00, "MERXD_CMD_REGISTER_LISTENER_RSP"),
    (0x0E00, "MERXD_CMD_EVENT"),
    (0x0E01, "MERXD_CMD_EVENT_PARENT_PORT"),
    (0x8E00, "MERXD_CMD_EVENT_RSP"),
    (0x0F00, "MERXD_CMD_DMLID_TO_DEID"),
    (0x8F00, "MERXD_CMD_DMLID_TO_DEID_RSP"),
    (0x1000, "MERXD_CMD_DUMP_PROCESSES"),
    (0x9000, "MERXD_CMD_DUMP_PROCESSES_RSP"),
    (0x9001, "MERXD_CMD_DUMP_PROCESSES_RSP_DATA"),
    (0x1100, "MERXD_CMD_DEID_TO_DMLID"),
    (0x9100, "MERXD_CMD_DEID_TO_DMLID_RSP"),
    (0x1200, "MERXD_CMD_XFER"),
    (0x1201, "MERXD_CMD_XFER_FILE"),
    (0x9200, "MERXD_CMD_XFER_RSP"),
    (0x1300, "MERXD_CMD_BEGIN_XFER"),
    (0x9300, "MERXD_CMD_BEGIN_XFER_RSP"),
    (0x1400, "MERXD_CMD_SIGCHLD"),
    (0x1401, "MERXD_CMD_SIGCHLD_STATUS"),
    (0x9400, "MERXD_CMD_SIGCHLD_RSP"),
    (0x1500, "MERXD_CMD_QUERY_RESERVE"),
    (0x9500, "MERXD_CMD_QUERY_RESERVE_RSP"),
    (0x1600, "MERXD_CMD_GET_NETWORK_ADDR"),
    (0x9600, "MERXD_CMD_GET_NETWORK_ADDR_RSP"),
    (0x1700, "MERXD_CMD_QUERY_SUPPORTED_PROCESSES"),
    (0x9700, "MERXD_CMD_QUERY_SUPPORTED_PROCESSES_RSP"),
    (0x9701, "MERXD_CMD_QUERY_SUPPORTED_PROCESSES_NUM_PROCESSES"),
    (0x1800, "MERXD_CMD_PING"),
    (0x9800, "MERXD_CMD_PING_RSP"),
    (0x1900, "MERXD_CMD_DEBUG"),
    (0x1901, "MERXD_CMD_DEBUG_PROCESS"),
    (0x9900, "MERXD_CMD_DEBUG_RSP"),
    (0x9901, "MERXD_CMD_DEBUG_RSP_XML"),
    (0x7F00, "MERXD_CMD_QUIT"),
    (0xFF00, "MERXD_CMD_QUIT_RSP"),
]

ID = {name: ident for ident, name in IDENTIFIERS}
NAME = {ident: name for ident, name in IDENTIFIERS}

REPLY_BIT = 0x8000
END_MARK = 0x80000000
HEADER = struct.Struct(">IHH")
MAX_VARIABLE = 64 << 20
MAX_DATASTREAM = 256 << 20

# Error numbers of the layer that travel in replies.
ERR_INVALID_PARAMETER = -34966
ERR_VERSION_MISMATCH = -34967
ERR_INVALID_PROCESS = -34991
ERR_NUMA_NODE = -34992
ERR_XFER_FAILED = -34998


class ProtocolError(Exception):
    """The bytes are not a valid datastream (or exceed the length limits)."""


class Variable:
    """One typed variable: a 16-bit identifier and its raw value bytes."""

    __slots__ = ("identifier", "data")

    def __init__(self, identifier, data=b""):
        self.identifier = identifier_of(identifier)
        self.data = bytes(data)

    @property
    def name(self):
        return NAME.get(self.identifier, "Unknown GDSID")

    @property
    def text(self):
        """The value as text: up to the first NUL, decoded leniently."""
        return self.data.split(b"\0", 1)[0].decode("utf-8", "replace")

    def __eq__(self, other):
        return isinstance(other, Variable) and (self.identifier, self.data) == (other.identifier, other.data)

    def __repr__(self):
        return "Variable(%s, %r)" % (self.name if self.identifier in NAME else hex(self.identifier), self.data)


def identifier_of(name_or_number):
    """An identifier given by table name or as a number."""
    if isinstance(name_or_number, str):
        return ID[name_or_number]
    if not 0 <= name_or_number <= 0xFFFF:
        raise ValueError("identifier out of range: %r" % name_or_number)
    return name_or_number


def text_value(value):
    """The bytes a value travels as: text and numbers with a terminating NUL, bytes as they are,
    None as no bytes at all."""
    if value is None:
        return b""
    if isinstance(value, (bytes, bytearray)):
        return bytes(value)
    if isinstance(value, bool):
        raise TypeError("no wire form for a bool")
    if isinstance(value, int):
        value = str(value)
    return value.encode("utf-8") + b"\0"


def var(identifier, value=None):
    """A variable from a name or number and a text, number, raw bytes or None."""
    return Variable(identifier, text_value(value))


def encode_variable(variable, last):
    length = len(variable.data)
    if length > 0x7FFFFFFF:
        raise ValueError("value too long for the wire")
    return HEADER.pack(length | (END_MARK if last else 0), variable.identifier, 0) + variable.data


def encode(datastream, mark_last=True):
    """The wire bytes of a datastream (a list of Variables); no variables give no bytes."""
    count = len(datastream)
    return b"".join(encode_variable(v, mark_last and i == count - 1) for i, v in enumerate(datastream))


class Decoder:
    """Incremental decoder: feed() bytes in any pieces, collect completed datastreams."""

    def __init__(self):
        self._buffer = bytearray()
        self._current = []
        self._total = 0

    def feed(self, data):
        """Adds bytes; returns the list of datastreams completed by them."""
        self._buffer += data
        done = []
        while len(self._buffer) >= HEADER.size:
            word, ident, _ = HEADER.unpack_from(self._buffer)
            length = word & ~END_MARK
            if length > MAX_VARIABLE:
                raise ProtocolError("variable of %d bytes is over the limit" % length)
            if self._total + HEADER.size + length > MAX_DATASTREAM:
                raise ProtocolError("datastream over the limit")
            if len(self._buffer) < HEADER.size + length:
                break
            self._current.append(Variable(ident, bytes(self._buffer[HEADER.size:HEADER.size + length])))
            self._total += HEADER.size + length
            del self._buffer[:HEADER.size + length]
            if word & END_MARK:
                done.append(self._current)
                self._current = []
                self._total = 0
        return done

    @property
    def idle(self):
        """True when no datastream is partly received."""
        return not self._buffer and not self._current


def decode(data):
    """Every datastream in a byte string; ProtocolError when the bytes end inside one."""
    decoder = Decoder()
    result = decoder.feed(data)
    if not decoder.idle:
        raise ProtocolError("bytes end inside a datastream")
    return result


def request(command, *params, **named):
    """A request datastream: the command variable (value "x" unless given as a (name, value) pair),
    then parameters given as (name, value) pairs or keyword arguments in order."""
    first = var(command, "x") if not isinstance(command, tuple) else var(*command)
    return [first] + [var(n, v) for n, v in params] + [var(n, v) for n, v in named.items()]


def reply(request_identifier, rc=0, errno=0, *extra):
    """The reply to a request: first identifier with bit 15 set holding "1" (rc 0), "0" (rc -1) or
    " " (rc > 0); MERXD_CMD_RSP_ERRNO when errno is not 0; then extra (name, value) pairs."""
    ident = identifier_of(request_identifier) | REPLY_BIT
    mark = "1" if rc == 0 else "0" if rc == -1 else " "
    stream = [var(ident, mark)]
    if errno:
        stream.append(var("MERXD_CMD_RSP_ERRNO", errno))
    stream += [var(n, v) for n, v in extra]
    return stream


def return_code(datastream):
    """0 success, -1 failure, 1 when the reply does not say (the rule the daemon applies)."""
    if datastream and datastream[0].identifier & REPLY_BIT and len(datastream[0].data) == 2:
        return {b"1\0": 0, b"0\0": -1}.get(datastream[0].data, 1)
    return 1


def find(datastream, identifier):
    """The first variable with this identifier, or None."""
    ident = identifier_of(identifier)
    return next((v for v in datastream if v.identifier == ident), None)


def errno_of(datastream):
    """The reply's MERXD_CMD_RSP_ERRNO as a number, 0 when absent or not a number."""
    v = find(datastream, "MERXD_CMD_RSP_ERRNO")
    try:
        return int(v.text) if v is not None else 0
    except ValueError:
        return 0


def send(sock, datastream):
    sock.sendall(encode(datastream))


def receive(sock):
    """Reads one datastream from a socket; None when the peer closes before it is complete.
    It asks only for the bytes still missing, so nothing after the datastream is consumed."""
    buffer = bytearray()
    stream = []
    while True:
        while len(buffer) < HEADER.size:
            chunk = sock.recv(HEADER.size - len(buffer))
            if not chunk:
                return None
            buffer += chunk
        word, ident, _ = HEADER.unpack(bytes(buffer))
        length = word & ~END_MARK
        if length > MAX_VARIABLE:
            raise ProtocolError("variable of %d bytes is over the limit" % length)
        data = bytearray()
        while len(data) < length:
            chunk = sock.recv(min(length - len(data), 1 << 16))
            if not chunk:
                return None
            data += chunk
        stream.append(Variable(ident, bytes(data)))
        buffer = bytearray()
        if word & END_MARK:
            return stream
