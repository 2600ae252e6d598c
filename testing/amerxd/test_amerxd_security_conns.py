"""amerxd against hostile local users and hosts, on loopback: peer text reaches the log escaped and cut,
a revoked host's open connection is served no further, report senders end when idle, silent connections
cannot crowd out a fresh client, and refused connections cannot flood the log."""
import os
import re
import resource
import selectors
import signal
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from amerxd_peer import CommandClient, Listener, connect, exit_request, launch_request, ping_ms, value_of  # noqa: E402
from daemon_fixture import LOG_LINE, Amerxd, extra_threads, fd_targets, process_state, wait_until  # noqa: E402
from hostpeer import gds  # noqa: E402
from programs import time_factor  # noqa: E402

SCALE = time_factor()
EMULATED = bool(os.environ.get("NORDA_RUNNER"))
PING = [gds.var("MERXD_CMD_PING", "x"), gds.var("MERXD_VERSION_ID", "0.08")]
MIB = 1 << 20
# Text a hostile peer puts into names and values: a newline and a forged line, a terminal escape (ESC
# and the one-byte CSI, raw and as a UTF-8 character), DEL, a NUL inside.
HOSTILE = (b"x\nDec 18 11:55:50.000000000 (A) [1]\tforged line\r\x1b[2J\x9b31m\xc2\x9b2J\x7fend\x00tail")


# A log line's prefix where a line longer than the log's buffer goes on in a further piece.
PIECE_PREFIX = re.compile(LOG_LINE.pattern[1:])


def request(sock, datastream):
    gds.send(sock, datastream)
    return gds.receive(sock)


def threads_and_descriptors(pid):
    with open("/proc/%d/status" % pid) as f:
        threads = int(re.search(r"^Threads:\s+(\d+)", f.read(), re.M).group(1))
    return threads, len(fd_targets(pid))


def raise_descriptor_limit(test, wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < wanted:
        test.skipTest("the test itself needs %d descriptors (hard limit %d)" % (wanted, hard))
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, wanted), hard))
    test.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))


def accept_queue(port):
    """Connections waiting in the accept queue of the IPv4 socket listening on `port`, asked of the
    kernel's socket diagnostics for listening sockets only: cheap however many connections are open."""
    NETLINK_SOCK_DIAG, SOCK_DIAG_BY_FAMILY, NLMSG_DONE, NLMSG_ERROR, TCP_LISTEN = 4, 20, 3, 2, 10
    request = struct.pack("=BBBBI", socket.AF_INET, socket.IPPROTO_TCP, 0, 0, 1 << TCP_LISTEN) + bytes(48)
    header = struct.pack("=IHHII", 16 + len(request), SOCK_DIAG_BY_FAMILY, 0x1 | 0x300, 1, 0)
    with socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, NETLINK_SOCK_DIAG) as nl:
        nl.sendto(header + request, (0, 0))
        waiting = 0
        while True:
            data = nl.recv(65536)
            offset = 0
            while offset + 16 <= len(data):
                length, kind = struct.unpack_from("=IH", data, offset)
                if kind == NLMSG_DONE:
                    return waiting
                if kind == NLMSG_ERROR or length < 16:
                    raise OSError("socket diagnostics refused the request")
                sport = struct.unpack_from("!H", data, offset + 20)[0]
                if sport == port:
                    waiting = struct.unpack_from("=I", data, offset + 72)[0]
                offset += (length + 3) & ~3


def paced(port, count):
    """After every few connections, waits until the daemon has taken them from its accept queue: a burst
    past its backlog of 10 would only measure the system's connect retries (a second each)."""
    if count % 8 == 0:
        wait_until(lambda: accept_queue(port) < 4, 30 * SCALE, step=0.001)



def reset(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def closed_unanswered(sock, timeout=30.0 * SCALE):
    """Whether the daemon closed the connection (end of stream or reset) without sending anything."""
    sock.settimeout(timeout)
    try:
        return sock.recv(1) == b""
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False



class DaemonTest(unittest.TestCase):
    settings = {}
    env = {}
    loglevel = "normal"

    def setUp(self):
        self.daemon = Amerxd(settings=dict(self.settings), loglevel=self.loglevel, hmerxd_port=self.host_port())
        self.addCleanup(self.daemon.cleanup)
        self.daemon.start(env=dict(os.environ, **self.env), preexec_fn=self.daemon_limits)
        self.pid = self.daemon.pid
        self.held = []
        self.addCleanup(self.close_held)

    def host_port(self):
        return None

    def daemon_limits(self):
        pass

    def close_held(self):
        for s in self.held:
            s.close()
        self.held = []

    def log_bytes(self):
        with open(self.daemon.log_path, "rb") as f:
            return f.read()


class PeerTextInTheLog(DaemonTest):
    loglevel = "debug"  # the traces of every request print its values too

    def host_port(self):
        self.listener = Listener()
        self.addCleanup(self.listener.close)
        return self.listener.port

    def assert_log_clean(self, log):
        for number, line in enumerate(log.split(b"\n")[:-1]):
            text = line.decode("utf-8", "strict")
            self.assertTrue(LOG_LINE.match(text), "line %d is no log line: %r" % (number, text[:200]))
            body = PIECE_PREFIX.sub("", text[LOG_LINE.match(text).end():])
            raw = [c for c in body if ord(c) < 0x20 or 0x7f <= ord(c) <= 0x9f]
            self.assertEqual(raw, [], "line %d carries control characters: %r" % (number, body[:300]))

    def test_no_raw_control_byte_and_no_unescaped_newline_from_a_peer(self):
        with CommandClient(self.daemon.port) as c:
            # An unknown command logs its variables; a launch of a program that cannot be run logs its
            # path and arguments from the child; every request is traced in debug mode.
            c.request([gds.var("MERXD_CMD_INIT", HOSTILE), gds.var("MERXD_USERNAME", HOSTILE + b"\0")])
            c.request(launch_request(HOSTILE + b"\0", HOSTILE + b"\0", env=["NAME\x1b=" + "v" * 10],
                                     he_port=self.listener.port, user="root"))
            c.request([gds.var("MERXD_CMD_DEBUG", HOSTILE)])
            c.request([gds.var("MERXD_CMD_PING", "x"), gds.var("MERXD_VERSION_ID", HOSTILE)])
        self.daemon.wait_log("Unknown command: ")
        wait_until(lambda: b"failed" in self.log_bytes() and b"debug: invalid on/off" in self.log_bytes(), 30 * SCALE)
        log = self.log_bytes()
        self.assertIn(b"forged line", log)  # the text is there, escaped
        self.assertNotIn(b"\nDec 18 11:55:50.000000000 (A) [1]", log)
        self.assert_log_clean(log)

    def test_a_64_mib_unknown_command_adds_less_than_64_kib(self):
        before = len(self.log_bytes())
        value = bytes(range(32)) * (64 * MIB // 32)
        with CommandClient(self.daemon.port, timeout=60 * SCALE) as c:
            reply = c.request([gds.var("MERXD_CMD_INIT", value)])
        self.assertEqual(gds.errno_of(reply), -34966)
        self.daemon.wait_log("Unknown command: ")
        grown = len(self.log_bytes()) - before
        self.assertLess(grown, 64 * 1024, "bytes added to the log by one request")
        self.assertIn(b"...[67108864 bytes]", self.log_bytes())
        self.assert_log_clean(self.log_bytes())


class RevokedHost(DaemonTest):
    settings = {"amerxd_allowed_hosts": "127.0.0.1,127.0.0.2"}

    def test_an_open_connection_of_a_revoked_host_is_served_no_further(self):
        revoked = connect(self.daemon.port, source="127.0.0.2")
        self.held.append(revoked)
        kept = connect(self.daemon.port, source="127.0.0.1")
        self.held.append(kept)
        for c in (revoked, kept):
            gds.send(c, PING)
            self.assertEqual(gds.return_code(gds.receive(c)), 0)
        self.daemon.write_config(dict(self.daemon.settings, amerxd_allowed_hosts="127.0.0.1"))
        self.daemon.signal(signal.SIGHUP)

        def refused_anew():
            with connect(self.daemon.port, source="127.0.0.2") as s:
                gds.send(s, PING)
                return closed_unanswered(s)
        wait_until(refused_anew, 30 * SCALE)  # the new settings are in force
        marker = os.path.join(self.daemon.dir, "ran")
        gds.send(revoked, launch_request("/bin/sh", "-c", "touch " + marker, he_ip="127.0.0.2",
                                         he_port=self.daemon.port, user="root"))
        self.assertTrue(closed_unanswered(revoked))
        self.daemon.wait_log("connection from 127.0.0.2 closed: host no longer in amerxd_allowed_hosts")
        self.assertFalse(os.path.exists(marker), "a request of the revoked host ran")
        gds.send(kept, PING)
        self.assertEqual(gds.return_code(gds.receive(kept)), 0)


class MultiAddressHost:
    """A host daemon listening on one port at many loopback addresses, on one thread: confirms every
    datastream (output and exit reports) and counts the exit reports by host pid (unique per launch
    here, where the system may hand out a program's pid again)."""

    def __init__(self, addresses):
        self.selector = selectors.DefaultSelector()
        self.port = 0
        self.listeners = []
        for address in addresses:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((address, self.port))
            self.port = s.getsockname()[1]
            s.listen(64)
            s.setblocking(False)
            self.selector.register(s, selectors.EVENT_READ, "listen")
            self.listeners.append(s)
        self.reports = {}
        self.cond = threading.Condition()
        self._stop = False
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while not self._stop:
            for key, _ in self.selector.select(0.1):
                if key.data == "listen":
                    try:
                        conn, _ = key.fileobj.accept()
                    except BlockingIOError:
                        continue
                    conn.setblocking(True)
                    conn.settimeout(30)
                    self.selector.register(conn, selectors.EVENT_READ, "conn")
                    continue
                conn = key.fileobj
                try:
                    ds = gds.receive(conn)  # the daemon sends a whole datastream at once
                except OSError:
                    ds = None
                if ds is None:
                    self.selector.unregister(conn)
                    conn.close()
                    continue
                gds.send(conn, gds.reply(ds[0].identifier))
                if ds[0].name == "MERXD_CMD_SIGCHLD":
                    with self.cond:
                        pid = value_of(ds, "MERXD_HE_PID")
                        self.reports[pid] = self.reports.get(pid, 0) + 1
                        self.cond.notify_all()

    def wait_report(self, pid, timeout):
        with self.cond:
            if not self.cond.wait_for(lambda: str(pid) in self.reports, timeout):
                raise TimeoutError("no exit report for %s" % pid)

    def close(self):
        self._stop = True
        self._thread.join()
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()
        self.selector.close()


class IdleReportSenders(DaemonTest):
    # Each second of the daemon's waits lasts 20 ms: an idle sender ends after 200 ms; a reply may take 2 s.
    settings = {"merxd_receive_timeout": "100"}
    env = {"HYBRID_TEST_SECOND_MS": "20"}
    ADDRESSES = 200 if EMULATED else 1000

    def host_port(self):
        self.addresses = ["127.10.%d.%d" % (i // 250, 1 + i % 250) for i in range(self.ADDRESSES)]
        raise_descriptor_limit(self, self.ADDRESSES + 200)
        self.host = MultiAddressHost(self.addresses)
        self.addCleanup(self.host.close)
        return self.host.port

    def test_a_thousand_hosts_launch_and_exit_and_the_daemon_returns_to_its_baseline(self):
        base = wait_until(lambda: (lambda s: s if s[0] == 3 + extra_threads() else None)(threads_and_descriptors(self.pid)),
                          30 * SCALE)
        peak = base
        for number, address in enumerate(self.addresses):
            with connect(self.daemon.port, source=address) as c:
                reply = request(c, launch_request("/bin/true", he_ip=address, he_port=self.host.port, user="root",
                                                  he_pid=number + 1))
                self.assertEqual(gds.return_code(reply), 0, "launch from %s: %r" % (address, reply))
                self.host.wait_report(number + 1, 60 * SCALE)
                self.assertEqual(gds.return_code(request(c, exit_request(he_pid=number + 1))), 0)
            if number % 50 == 0:
                peak = max(peak, threads_and_descriptors(self.pid))
        try:
            wait_until(lambda: all(n <= b + 2 for n, b in zip(threads_and_descriptors(self.pid), base)), 120 * SCALE)
        except TimeoutError:
            self.fail("threads and descriptors %r; baseline %r" % (threads_and_descriptors(self.pid), base))
        with self.host.cond:
            self.assertEqual(len(self.host.reports), self.ADDRESSES)
            self.assertEqual(set(self.host.reports.values()), {1}, "an exit report came twice")


class SilentConnections(DaemonTest):
    # The daemon runs with 1,024 descriptors, so that its bounds (by default a share of them) matter.
    SILENT = 1000 if EMULATED else 5000
    ADDRESSES = 50

    def daemon_limits(self):
        resource.setrlimit(resource.RLIMIT_NOFILE, (1024, 1024))

    def test_silent_connections_from_fifty_addresses_cannot_crowd_out_a_fresh_client(self):
        raise_descriptor_limit(self, self.SILENT + 200)
        active = CommandClient(self.daemon.port)
        self.addCleanup(active.close)
        self.assertEqual(gds.return_code(active.request(PING)), 0)
        for i in range(self.SILENT):
            self.held.append(connect(self.daemon.port, source="127.0.1.%d" % (1 + i % self.ADDRESSES)))
            paced(self.daemon.port, i)
        wait_until(lambda: accept_queue(self.daemon.port) == 0, 30 * SCALE)
        self.assertLess(ping_ms(self.daemon.port, "127.0.2.1"), 100 * SCALE)
        # A connection that has asked is never closed for idling, however many silent ones came since.
        self.assertEqual(gds.return_code(active.request(PING)), 0)
        log = self.daemon.log()
        self.assertIn("closed without a request to make room", log)
        self.assertNotIn("Too many open files", log)
        self.assertLess(log.count("to make room"), 100, "lines about the dropped connections")
        threads, _ = threads_and_descriptors(self.pid)
        self.assertLessEqual(threads, 3 + extra_threads() + 512 + 1, "threads held for silent connections")


class ConnectionBound(DaemonTest):
    settings = {"amerxd_max_connections": "6", "amerxd_max_silent_connections": "3"}

    def test_past_the_bound_a_silent_one_makes_room_and_else_a_new_one_is_refused(self):
        asked = []
        for _ in range(6):
            c = CommandClient(self.daemon.port)
            self.addCleanup(c.close)
            self.assertEqual(gds.return_code(c.request(PING)), 0)
            asked.append(c)
        extra = connect(self.daemon.port, source="127.0.0.1")
        self.held.append(extra)
        self.assertTrue(closed_unanswered(extra))
        self.daemon.wait_log("connection from 127.0.0.1 refused: 6 connections held")
        asked.pop().close()
        wait_until(lambda: threads_and_descriptors(self.pid)[0] == 3 + extra_threads() + 5, 30 * SCALE)
        # Five that asked, then silent ones: the bound of three silent ones drops the oldest of them.
        silent = [connect(self.daemon.port, source="127.0.0.1") for _ in range(2)]
        self.held.extend(silent)
        self.assertTrue(closed_unanswered(silent[0]))
        self.daemon.wait_log("closed without a request to make room: 6 connections held")
        for c in asked:
            self.assertEqual(gds.return_code(c.request(PING)), 0)
        gds.send(silent[1], PING)
        self.assertEqual(gds.return_code(gds.receive(silent[1])), 0)


class SilentBound(DaemonTest):
    settings = {"amerxd_max_connections": "100", "amerxd_max_silent_connections": "3"}

    def test_past_the_silent_bound_the_oldest_silent_one_makes_room(self):
        asked = CommandClient(self.daemon.port)  # older than all, but it has asked: never dropped
        self.addCleanup(asked.close)
        self.assertEqual(gds.return_code(asked.request(PING)), 0)
        silent = []
        for i in range(3):
            silent.append(connect(self.daemon.port, source="127.0.0.1"))
            wait_until(lambda: threads_and_descriptors(self.pid)[0] == 3 + extra_threads() + 2 + i, 30 * SCALE)
        self.held.extend(silent)
        fourth = connect(self.daemon.port, source="127.0.0.1")
        self.held.append(fourth)
        self.assertTrue(closed_unanswered(silent[0]))
        self.daemon.wait_log("closed without a request to make room: 3 connections without a request")
        for c in silent[1:] + [fourth]:
            gds.send(c, PING)
            self.assertEqual(gds.return_code(gds.receive(c)), 0)
        self.assertEqual(gds.return_code(asked.request(PING)), 0)


class RefusedConnections(DaemonTest):
    settings = {"amerxd_allowed_hosts": "127.0.0.1"}
    COUNT = 1000 if EMULATED else 5000
    SOURCES = ["127.0.3.1"]

    def refuse_many(self, count):
        for i in range(count):
            s = connect(self.daemon.port, source=self.SOURCES[i % len(self.SOURCES)])
            # Reset at once: the daemon often accepts a connection already gone, and must still name it.
            reset(s)
            paced(self.daemon.port, i)
        wait_until(lambda: accept_queue(self.daemon.port) == 0, 30 * SCALE)

    def refusal_lines(self):
        return [line for line in self.daemon.log().splitlines() if "refused: host not in" in line]

    def test_refusals_are_logged_once_a_second_per_address_and_name_it(self):
        self.refuse_many(self.COUNT)
        # The count of those held back comes within a second of the first line.
        wait_until(lambda: any("held back" in line for line in self.refusal_lines()), 30 * SCALE)
        lines = self.refusal_lines()
        self.assertLess(len(lines), 2 + 2 * 30 * SCALE, "refusal lines for %d connections" % self.COUNT)
        for line in lines:
            self.assertRegex(line, r"\tconnection from 127\.0\.3\.1 refused: host not in amerxd_allowed_hosts")
        self.assertNotIn("connection from  refused", self.daemon.log())
        self.assertLess(ping_ms(self.daemon.port, "127.0.0.1"), 1000 * SCALE)


class SlowRefusalFlood(RefusedConnections):
    """100,000 refused connections; tens of seconds."""
    COUNT = 10000 if EMULATED else 100000
    SOURCES = ["127.0.4.%d" % i for i in range(1, 5)]

    def test_refusals_are_logged_once_a_second_per_address_and_name_it(self):
        start = time.monotonic()
        self.refuse_many(self.COUNT)
        wait_until(lambda: any("held back" in line for line in self.refusal_lines()), 30 * SCALE)
        lines = self.log_bytes().count(b"\n")
        self.assertLess(lines, 1000, "log lines for %d refused connections in %.0f s"
                        % (self.COUNT, time.monotonic() - start))
        self.assertNotIn("connection from  refused", self.daemon.log())


if __name__ == "__main__":
    unittest.main()
