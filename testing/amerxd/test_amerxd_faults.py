"""amerxd end to end under hostile and broken peers, on loopback: memory announced but never sent, peers
that stall or vanish mid-frame, a report host that stalls, thousands of silent connections. For each, a
fresh client is served while the fault is held, and threads, descriptors and memory go back to their
baseline once the faulty peers are gone."""
import os
import resource
import signal
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from amerxd_peer import CommandClient, Listener, connect, launch_request, ping_ms, value_of  # noqa: E402
from daemon_fixture import (Amerxd, built_with_address_sanitizer, built_with_thread_sanitizer, children_of, extra_threads,  # noqa: E402
                            memory_returning_env, process_state, socket_inodes, wait_until)
from hostpeer import gds  # noqa: E402
from programs import time_factor  # noqa: E402

PING = [gds.var("MERXD_CMD_PING", "x"), gds.var("MERXD_VERSION_ID", "0.08")]
PING_ID = 0x1800
MIB = 1 << 20
# An emulator or a sanitizer runs everything several times slower; the bounds below are for the daemon.
SCALE = time_factor()
PING_BOUND_MS = 100 * SCALE
SHUTDOWN_BOUND_S = 5 * SCALE
# Resident memory is checked in the normal and AddressSanitizer builds run natively; under
# ThreadSanitizer (its shadow memory) and under an emulator (its cache of translated code grows with
# every new path and never shrinks) the process's resident size is not the daemon's, so only threads
# and sockets are.
MEMORY_CHECKED = not built_with_thread_sanitizer() and not os.environ.get("NORDA_RUNNER")
# What may stay resident once the faulty peers are gone: allocator caches; AddressSanitizer also keeps
# state of its own for each thread that has run (256 of them in the connection test).
RSS_SLACK_KIB = (16 if built_with_address_sanitizer() else 8) * 1024


def header(length, identifier=PING_ID, last=False):
    return struct.pack(">IHH", length | (0x80000000 if last else 0), identifier, 0)




def closed_by_peer(sock, timeout=30.0 * SCALE):
    """Whether the daemon closed the connection within the bound (EOF or reset)."""
    sock.settimeout(timeout)
    try:
        while True:
            data = sock.recv(65536)
            if not data:
                return True
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False


def send_until_closed(sock, data):
    """Sends what the daemon takes; False when it closed the connection first."""
    try:
        sock.sendall(data)
        return True
    except (ConnectionResetError, BrokenPipeError):
        return False


class FaultTest(unittest.TestCase):
    # A peer is cut off once it stalls that long inside a datastream: long enough to hold each fault.
    settings = {"merxd_receive_timeout": "30"}
    env = {}

    def setUp(self):
        self.reports = Listener()
        self.addCleanup(self.reports.close)
        self.daemon = Amerxd(hmerxd_port=self.reports.port, settings=self.settings)
        self.addCleanup(self.daemon.cleanup)
        self.daemon.start(env=memory_returning_env(dict(os.environ, **self.env)))
        self.pid = self.daemon.pid
        self.assertLess(ping_ms(self.daemon.port), 1000 * SCALE)
        self.baseline = self.at_rest()
        self.peers = []
        self.addCleanup(self.close_peers)

    def at_rest(self):
        # Main, signal and accept threads and the listening socket; a runtime may add threads.
        return wait_until(lambda: (lambda s: s if s[:2] == (3 + extra_threads(), 1) else None)(process_state(self.pid)),
                          30 * SCALE)

    def close_peers(self):
        for s in self.peers:
            s.close()
        self.peers = []

    def peer(self, source="127.0.0.1"):
        s = socket.create_connection(("127.0.0.1", self.daemon.port), timeout=30, source_address=(source, 0))
        self.peers.append(s)
        return s

    def assert_served(self):
        self.assertLess(ping_ms(self.daemon.port, "127.0.0.2"), PING_BOUND_MS)

    def assert_back_to_baseline(self, rss_slack_kib=RSS_SLACK_KIB):
        threads, fds, rss = self.baseline

        def rested():
            t, f, r = process_state(self.pid)
            return t == threads and f == fds and (r <= rss + rss_slack_kib or not MEMORY_CHECKED)
        try:
            wait_until(rested, 30 * SCALE)
        except TimeoutError:
            self.fail("threads, descriptors, KiB %r; baseline %r" % (process_state(self.pid), self.baseline))


class ReceiveMemory(FaultTest):
    def test_announced_values_take_no_memory_until_they_come(self):
        for _ in range(40):
            self.peer().sendall(header(64 * MIB - 1))
        wait_until(lambda: process_state(self.pid)[0] >= self.baseline[0] + 40, 30 * SCALE)
        self.assert_served()
        if MEMORY_CHECKED:
            self.assertLess(process_state(self.pid)[2] - self.baseline[2], 64 * 1024, "KiB held for 40 headers")
        self.close_peers()
        self.assert_back_to_baseline()

    def test_oversized_headers_close_only_their_connection(self):
        for length in (0x7fffffff, 64 * MIB + 1):
            with self.subTest(length=length):
                s = self.peer()
                s.sendall(header(length))
                self.assertTrue(closed_by_peer(s))
                self.assert_served()
        self.daemon.wait_log("variable over the length limit")
        self.close_peers()
        self.assert_back_to_baseline()

    def test_a_million_empty_variables_in_one_open_datastream(self):
        s = self.peer()
        batch = header(0, 0x0501) * 100000
        peak = 0
        for _ in range(10):
            if not send_until_closed(s, batch):
                break
            peak = max(peak, process_state(self.pid)[2] - self.baseline[2])
        self.assertTrue(closed_by_peer(s))
        self.daemon.wait_log("datastream over the variable limit")
        if MEMORY_CHECKED:
            self.assertLess(peak, 64 * 1024, "KiB held by one open datastream")
        self.assert_served()
        self.close_peers()
        self.assert_back_to_baseline()

    def test_peers_that_close_or_reset_mid_frame(self):
        def reset(s):
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
        cases = [
            ("close inside a header", header(100)[:5], socket.socket.close),
            ("close inside a value", header(100) + b"abc", socket.socket.close),
            ("reset inside a value", header(4 * MIB) + b"x" * MIB, reset),
            ("close after a whole variable", header(1) + b"x" + header(100), socket.socket.close),
        ]
        for name, data, end in cases:
            with self.subTest(name):
                s = self.peer()
                s.sendall(data)
                self.assert_served()
                end(s)
                self.peers.remove(s)
                self.assert_back_to_baseline()



class StallInsideADatastream(FaultTest):
    settings = {"merxd_receive_timeout": "2"}
    # Each second of the settings' waits lasts 100 ms here, so the stalled peer is cut off quickly.
    env = {"HYBRID_TEST_SECOND_MS": "100"}

    def test_a_peer_that_stalls_inside_a_datastream_is_cut_off(self):
        s = self.peer()
        s.sendall(header(100) + b"abc")
        self.assertTrue(closed_by_peer(s))
        self.daemon.wait_log("peer stalled inside a datastream")
        self.assert_served()
        self.close_peers()
        self.assert_back_to_baseline()


class DaemonWideReceiveMemory(FaultTest):
    settings = {"amerxd_receive_memory_mb": "8", "merxd_receive_timeout": "30"}

    def test_datastreams_together_stay_under_the_bound(self):
        first = self.peer()
        first.sendall(header(5 * MIB) + b"a" * (5 * MIB - 1))
        wait_until(lambda: process_state(self.pid)[2] - self.baseline[2] > 4 * 1024, 30 * SCALE)
        second = self.peer()
        send_until_closed(second, header(5 * MIB) + b"b" * (5 * MIB - 1))
        self.assertTrue(closed_by_peer(second))
        self.daemon.wait_log("receive memory of all connections spent")
        self.assert_served()
        first.close()
        self.peers.remove(first)
        # What the first held is free again: a whole datastream of the same size is served.
        big = [gds.var("MERXD_CMD_PING", b"p" * (5 * MIB)), gds.var("MERXD_VERSION_ID", "0.08")]
        wait_until(lambda: process_state(self.pid)[0] == self.baseline[0], 30 * SCALE)
        with CommandClient(self.daemon.port) as c:
            self.assertEqual(gds.return_code(c.request(big)), 0)


class ConnectionLimits(FaultTest):
    def test_two_thousand_silent_connections_from_one_address(self):
        self.daemon.cleanup()
        self.daemon = Amerxd(hmerxd_port=self.reports.port, settings=self.settings)
        self.addCleanup(self.daemon.cleanup)
        # The daemon starts where descriptors are few: its own cap, not the system's, must hold.
        self.daemon.start(env=memory_returning_env(dict(os.environ, **self.env)),
                          preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (1024, 1024)))
        self.pid = self.daemon.pid
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < 2200:
            self.skipTest("the test itself needs 2,200 descriptors")
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, 2200), hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        self.baseline = self.at_rest()
        # Paced by the daemon's accepts and refusals: a burst past the listen backlog of 10 would only measure the
        # kernel's connect retries.
        paced = True
        for i in range(2000):
            s = self.peer()
            if i < 256:
                wait_until(lambda: process_state(self.pid)[0] > self.baseline[0] + i, 30 * SCALE, step=0.001)
            elif paced:
                s.settimeout(2 * SCALE)
                try:
                    paced = s.recv(1) == b""
                except ConnectionResetError:
                    pass
                except socket.timeout:
                    paced = False
        self.daemon.wait_log("refused: 256 connections from it already")
        self.assert_served()
        self.assertNotIn("Too many open files", self.daemon.log())
        self.assertLessEqual(process_state(self.pid)[0], self.baseline[0] + 256 + 1)
        self.close_peers()
        self.assert_back_to_baseline()


class SmallConnectionCap(FaultTest):
    settings = {"amerxd_max_connections_per_host": "2", "merxd_receive_timeout": "30"}

    def test_the_cap_is_a_setting_and_counts_per_address(self):
        held = [self.peer(), self.peer()]
        wait_until(lambda: process_state(self.pid)[0] == self.baseline[0] + 2, 30 * SCALE)
        third = self.peer()
        self.assertTrue(closed_by_peer(third))
        self.daemon.wait_log("connection from 127.0.0.1 refused: 2 connections from it already")
        self.assert_served()
        held[0].close()
        self.peers.remove(held[0])
        wait_until(lambda: process_state(self.pid)[0] == self.baseline[0] + 1, 30 * SCALE)
        with CommandClient(self.daemon.port) as c:
            self.assertEqual(gds.return_code(c.request(PING)), 0)


class FirstRequestTimeout(FaultTest):
    settings = {"amerxd_first_request_timeout": "1"}
    env = {"HYBRID_TEST_SECOND_MS": "100"}

    def test_only_a_connection_that_never_asked_is_closed(self):
        asked = CommandClient(self.daemon.port)
        self.addCleanup(asked.close)
        self.assertEqual(gds.return_code(asked.request(PING)), 0)
        silent = self.peer()
        self.assertTrue(closed_by_peer(silent))
        self.daemon.wait_log("connection from 127.0.0.1 closed: no request within 1 s")
        # Idle since before the silent one came, longer than the limit, the first is still served.
        self.assertEqual(gds.return_code(asked.request(PING)), 0)


class StalledReportHost:
    """A host daemon that answers each report with five bytes of a reply header, then never more."""

    def __init__(self):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(16)
        self.port = self.server.getsockname()[1]
        self.held = []
        self.reports = 0
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                sock, _ = self.server.accept()
            except OSError:
                return
            self.held.append(sock)
            threading.Thread(target=self._serve, args=(sock,), daemon=True).start()

    def _serve(self, sock):
        try:
            while gds.receive(sock) is not None:
                with self.lock:
                    self.reports += 1
                sock.sendall(bytes.fromhex("8000000294"))
        except OSError:
            pass

    def close(self):
        self.server.close()
        for s in self.held:
            s.close()


class UnreachableReportHost:
    """A report host whose connects hang: its listen queue is full and it never accepts, so the SYNs of
    further connects are dropped and they stay in the handshake."""

    def __init__(self):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(0)
        self.port = self.server.getsockname()[1]
        self.fillers = []
        for _ in range(2):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", self.port))
            self.fillers.append(s)

    def close(self):
        for s in self.fillers + [self.server]:
            s.close()


def connecting_to(pid, port):
    """Whether the process holds a connection to `port` that is still in the handshake (SYN sent)."""
    inodes = socket_inodes(pid)
    with open("/proc/net/tcp") as f:
        for row in f.read().splitlines()[1:]:
            fields = row.split()
            if fields[3] == "02" and int(fields[2].split(":")[1], 16) == port and fields[9] in inodes:
                return True
    return False


def ended(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def zombies_of(pid):
    result = []
    for child in children_of(pid):
        try:
            with open("/proc/%d/stat" % child) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    result.append(child)
        except FileNotFoundError:
            pass
    return result


class ReportHostFaults(unittest.TestCase):
    def start(self, host_port, settings=None, daemon_mode=False):
        self.output = Listener()
        self.addCleanup(self.output.close)
        self.daemon = Amerxd(hmerxd_port=host_port, settings=settings, daemon_mode=daemon_mode)
        self.addCleanup(self.daemon.cleanup)
        self.daemon.start()
        self.client = CommandClient(self.daemon.port)
        self.addCleanup(self.client.close)

    def launch(self, *argv, he_pid=3):
        reply = self.client.request(launch_request(*argv, he_port=self.output.port, he_pid=he_pid))
        self.assertEqual(gds.return_code(reply), 0, reply)
        return int(value_of(reply, "MERXD_AE_PID"))

    def test_stalled_report_host_wedges_neither_reaping_nor_shutdown(self):
        host = StalledReportHost()
        self.addCleanup(host.close)
        self.start(host.port)
        pids = [self.launch("/bin/true", he_pid=10 + i) for i in range(4)]
        for pid in pids:
            self.daemon.wait_log("process %d terminated due to exit(0)" % pid, 30 * SCALE)
        wait_until(lambda: host.reports >= 1, 30 * SCALE)
        wait_until(lambda: not zombies_of(self.daemon.pid), 2 * SCALE)
        # A program launched while the host still holds the first report is reaped as well.
        late = self.launch("/bin/true", he_pid=20)
        self.daemon.wait_log("process %d terminated due to exit(0)" % late, 30 * SCALE)
        wait_until(lambda: not zombies_of(self.daemon.pid), 2 * SCALE)
        silent = connect(self.daemon.port)
        self.addCleanup(silent.close)
        half = connect(self.daemon.port)
        self.addCleanup(half.close)
        half.sendall(header(1000) + b"abc")
        start = time.monotonic()
        self.daemon.signal(signal.SIGTERM)
        self.assertEqual(self.daemon.proc.wait(30), 0)
        self.assertLess(time.monotonic() - start, SHUTDOWN_BOUND_S)

    def test_shutdown_cuts_off_a_report_connect_that_hangs(self):
        host = UnreachableReportHost()
        self.addCleanup(host.close)
        # The connect's own bound (the receive time-out) is far beyond the shutdown's.
        self.start(host.port, settings={"merxd_receive_timeout": "600"}, daemon_mode=True)
        pid = self.launch("/bin/true", he_pid=40)
        self.daemon.wait_log("process %d terminated due to exit(0)" % pid, 30 * SCALE)
        daemon_pid = self.daemon.pid
        wait_until(lambda: connecting_to(daemon_pid, host.port), 30 * SCALE)
        start = time.monotonic()
        self.daemon.signal(signal.SIGTERM)
        wait_until(lambda: ended(daemon_pid), 30 * SCALE)
        self.assertLess(time.monotonic() - start, SHUTDOWN_BOUND_S)
        self.assertFalse(os.path.exists(self.daemon.pid_path))
        # The sender was woken from its connect and joined, saying what it dropped.
        log = self.daemon.log()
        self.assertIn("send_sigchld: report of process %d to 127.0.0.1 dropped: the daemon is ending" % pid, log)
        self.assertNotIn("left to end with the process", log)

    def test_slow_host_gets_each_report_once_without_a_time_limit(self):
        # Slower than the one second a time-out of 0 used to mean.
        slow = Listener(mode=lambda ds: time.sleep(1.5) or "success")
        self.addCleanup(slow.close)
        self.start(slow.port, settings={"merxd_receive_timeout": "0"})
        first = self.launch("/bin/true", he_pid=30)
        second = self.launch("/bin/true", he_pid=31)

        def reports_of(received, pid):
            return [ds for ds in received if ds[0].name == "MERXD_CMD_SIGCHLD"
                    and value_of(ds, "MERXD_AE_PID") == str(pid)]
        # Reports of one host go out in order: once the second is in, the first's exchange is over.
        received = slow.wait_for(lambda r: reports_of(r, first) and reports_of(r, second), 60 * SCALE)
        self.assertEqual(len(reports_of(received, first)), 1)
        self.assertNotIn("send_sigchld failed", self.daemon.log())


if __name__ == "__main__":
    unittest.main()
