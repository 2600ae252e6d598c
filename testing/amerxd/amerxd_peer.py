#!/usr/bin/env python3
"""Host-peer stand-in for amerxd: a command client (one request, the reply printed by identifier name)
and a listener on the host daemon's port that records reports and answers them as scripted.
Usable from tests (import) and by hand:
    amerxd_peer.py send --port 55001 MERXD_CMD_PING MERXD_VERSION_ID=0.08
    amerxd_peer.py listen --port 55000 [--mode success|fail:<errno>|silence|close]"""
import argparse
import io
import os
import socket
import sys
import tarfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from hostpeer import gds  # noqa: E402


def connect(port, host="127.0.0.1", timeout=30.0, source=None):
    """A connection to amerxd; `source` picks the local address, so that tests can speak as other hosts."""
    sock = socket.create_connection((host, port), timeout=timeout, source_address=(source, 0) if source else None)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def ping_ms(port, source="127.0.0.1"):
    """The best of five ping round trips, in milliseconds, on a fresh connection from `source`."""
    ping = [gds.var("MERXD_CMD_PING", "x"), gds.var("MERXD_VERSION_ID", "0.08")]
    with connect(port, source=source) as s:
        best = None
        for _ in range(5):
            start = time.monotonic()
            gds.send(s, ping)
            reply = gds.receive(s)
            elapsed = (time.monotonic() - start) * 1000
            if reply is None or gds.return_code(reply) != 0:
                raise AssertionError("ping not answered: %r" % (reply,))
            best = elapsed if best is None else min(best, elapsed)
        return best


class CommandClient:
    """One connection to amerxd's command port; request() sends a datastream and returns the reply."""

    def __init__(self, port, host="127.0.0.1", timeout=30.0):
        self.sock = connect(port, host, timeout)

    def request(self, datastream):
        gds.send(self.sock, datastream)
        return gds.receive(self.sock)

    def command(self, name, value="x", **params):
        return self.request(gds.request((name, value), *params.items()))

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def launch_request(program, *args, env=(), he_ip="127.0.0.1", he_port=None, ae_deid=1, he_deid=2, he_pid=3,
                   user=None, handle=None, extra=()):
    """A MERXD_CMD_EXEC request: program, arguments, environment entries and the host's output port."""
    ds = [gds.var("MERXD_CMD_EXEC", program), gds.var("MERXD_AE_DEID", ae_deid),
          gds.var("MERXD_HE_DEID", he_deid), gds.var("MERXD_HE_PID", he_pid)]
    if user is not None:
        ds.append(gds.var("MERXD_USERNAME", user))
    if handle is not None:
        ds.append(gds.var("MERXD_CWD_HANDLE", handle))
    ds += [gds.var("MERXD_CMD_EXEC_ARG", a) for a in args]
    ds += [gds.var("MERXD_CMD_EXEC_ENV", e) for e in env]
    if he_ip is not None:
        ds.append(gds.var("MERXD_HE_IP", he_ip))
    if he_port is not None:
        ds.append(gds.var("MERXD_HE_PORT", he_port))
    return ds + [gds.var(n, v) for n, v in extra]


def exit_request(he_deid=2, he_pid=3, user="root"):
    """A MERXD_CMD_EXIT request: the daemon forgets the host process's programs and working directories."""
    return [gds.var("MERXD_CMD_EXIT", "x"), gds.var("MERXD_HE_DEID", he_deid), gds.var("MERXD_HE_PID", he_pid),
            gds.var("MERXD_USERNAME", user)]


def value_of(ds, name):
    v = gds.find(ds, name)
    return None if v is None else v.text


def output_chunks(received, pid, stream="MERXD_CMD_STDOUT"):
    """The forwarded chunks of one program's stream, in order: (bytes, end-of-stream flag)."""
    return [(ds[0].data, gds.find(ds, "MERXD_STDIO_EOF") is not None) for ds in received
            if ds[0].name == stream and value_of(ds, "MERXD_AE_PID") == str(pid)]


def stream_complete(received, pid, stream="MERXD_CMD_STDOUT"):
    chunks = output_chunks(received, pid, stream)
    return bool(chunks) and chunks[-1][1]


def format_datastream(datastream):
    """One line per variable: NAME=value (raw values shown with repr when not plain text)."""
    lines = []
    for v in datastream:
        value = v.data[:-1] if v.data.endswith(b"\0") else v.data
        try:
            shown = value.decode("ascii")
            if any(ord(c) < 0x20 and c not in "\n\t" for c in shown):
                raise ValueError
        except ValueError:
            shown = repr(value)
        lines.append("%s=%s" % (v.name, shown))
    return "\n".join(lines)


class Listener:
    """Listens on 127.0.0.1 (port 0 picks a free one); each connection's datastreams are recorded as
    (connection number, datastream) and answered according to `mode`, a function of the datastream:
    "success", ("fail", errno), "silence", "close", or "success-close" (answer, then close). `closed`
    counts the connections closed that way."""

    def __init__(self, port=0, mode=None):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", port))
        self.server.listen(64)
        self.port = self.server.getsockname()[1]
        self.mode = mode or (lambda ds: "success")
        self.received = []
        self.ends = set()  # (AE_PID text, stream name) of every end-of-stream datastream
        self.connections = 0
        self.closed = 0
        self.cond = threading.Condition()
        self._stop = False
        self._socks = []
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        while not self._stop:
            try:
                sock, _ = self.server.accept()
            except OSError:
                return
            with self.cond:
                self.connections += 1
                number = self.connections
                self._socks.append(sock)
            threading.Thread(target=self._serve, args=(sock, number), daemon=True).start()

    def _serve(self, sock, number):
        try:
            while True:
                ds = gds.receive(sock)
                if ds is None:
                    return
                with self.cond:
                    self.received.append((number, ds))
                    if gds.find(ds, "MERXD_STDIO_EOF") is not None:
                        self.ends.add((value_of(ds, "MERXD_AE_PID"), ds[0].name))
                    self.cond.notify_all()
                action = self.mode(ds)
                if action == "silence":
                    continue
                if action == "close":
                    self._close(sock)
                    return
                rc, err = (0, 0) if action in ("success", "success-close") else (-1, action[1])
                gds.send(sock, gds.reply(ds[0].identifier, rc, err))
                if action == "success-close":
                    self._close(sock)
                    return
        except OSError:
            return

    def _close(self, sock):
        sock.close()
        with self.cond:
            self.closed += 1
            self.cond.notify_all()

    def wait_for(self, predicate, timeout=30.0):
        """Waits until predicate(received) holds; returns the list of received datastreams."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while not predicate([ds for _, ds in self.received]):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("listener: condition not met; last of %d received: %r"
                                       % (len(self.received), self.received[-3:]))
                self.cond.wait(left)
            return [ds for _, ds in self.received]

    def wait_end(self, pid, stream="MERXD_CMD_STDOUT", timeout=30.0):
        """Waits for the end-of-stream datastream of one program's stream (cheap on long outputs)."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while (str(pid), stream) not in self.ends:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("listener: no end of %s for %s" % (stream, pid))
                self.cond.wait(left)

    def close(self):
        self._stop = True
        try:
            self.server.close()
        except OSError:
            pass
        with self.cond:
            for s in self._socks:
                try:
                    s.close()
                except OSError:
                    pass


def tar_archive(files):
    """A tar archive (bytes) of {name: bytes}; names with '/' get their directories."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        dirs = sorted({os.path.dirname(n) for n in files if os.path.dirname(n)})
        for d in dirs:
            info = tarfile.TarInfo(d)
            info.type = tarfile.DIRTYPE
            info.mode = 0o755
            tar.addfile(info)
        for name, data in files.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = 0o644
            tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


class TransferServer:
    """The host side of a file transfer: takes MERXD_CMD_BEGIN_XFER, replies, then writes the archive
    of its own fixture and closes. mode: "archive", "close" (no data), "garbage" or "stall" (never
    sends or closes until close() is called); `delay` seconds pass before each answer, and with a `gate`
    (threading.Event) the answer waits until it is set. The command texts received are kept in `commands`.
    It listens on `host`, a loopback address."""

    def __init__(self, files, mode="archive", delay=0, gate=None, host="127.0.0.1"):
        self.files = files
        self.mode = mode
        self.delay = delay
        self.gate = gate
        self.commands = []
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.bind((host, 0))
        self.server.listen(8)
        self.port = self.server.getsockname()[1]
        self._held = []
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while True:
            try:
                sock, _ = self.server.accept()
            except OSError:
                return
            try:
                ds = gds.receive(sock)
                if ds is None:
                    sock.close()
                    continue
                self.commands.append(ds[0].text)
                time.sleep(self.delay)
                if self.gate is not None:
                    self.gate.wait(60)
                gds.send(sock, gds.reply(ds[0].identifier))
                if self.mode == "archive":
                    sock.sendall(tar_archive(self.files))
                elif self.mode == "garbage":
                    sock.sendall(b"this is no archive at all\n" * 100)
                if self.mode == "stall":
                    self._held.append(sock)
                else:
                    sock.close()
            except OSError:
                sock.close()

    def close(self):
        try:
            self.server.close()
        except OSError:
            pass
        for s in self._held:
            s.close()


def parse_mode(text):
    if text.startswith("fail:"):
        return lambda ds: ("fail", int(text[5:]))
    return lambda ds: text


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="what", required=True)
    send = sub.add_parser("send", help="send one request and print the reply")
    send.add_argument("--host", default="127.0.0.1")
    send.add_argument("--port", type=int, required=True)
    send.add_argument("command", help="identifier name of the command, optionally NAME=value")
    send.add_argument("params", nargs="*", help="NAME=value parameters, in order")
    listen = sub.add_parser("listen", help="record and answer reports until interrupted")
    listen.add_argument("--port", type=int, required=True)
    listen.add_argument("--mode", default="success")
    args = parser.parse_args(argv)

    if args.what == "send":
        name, _, value = args.command.partition("=")
        ds = [gds.var(name, value or "x")] + [gds.var(*p.split("=", 1)) for p in args.params]
        with CommandClient(args.port, args.host) as client:
            reply = client.request(ds)
        if reply is None:
            print("connection closed without a reply", file=sys.stderr)
            return 1
        print(format_datastream(reply))
        return 0

    listener = Listener(args.port, parse_mode(args.mode))
    print("listening on port %d" % listener.port, flush=True)
    seen = 0
    try:
        while True:
            received = listener.wait_for(lambda r: len(r) > seen, timeout=1e9)
            for ds in received[seen:]:
                print(format_datastream(ds) + "\n", flush=True)
            seen = len(received)
    except KeyboardInterrupt:
        listener.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
