"""amerxd end to end: start-up and command line, ping, debug, quit, allowed hosts, signals, many clients."""
import os
import re
import signal
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from amerxd_peer import CommandClient, TransferServer, connect  # noqa: E402
from daemon_fixture import (LOG_LINE, Amerxd, built_with_sanitizers, extra_threads, fd_targets, run_amerxd,  # noqa: E402
                            wait_until)
from hostpeer import gds  # noqa: E402
from programs import time_factor  # noqa: E402
from test_amerxd_control import FILES, xfer_request  # noqa: E402

USAGE = (
    "usage:   amerxd [options]\noptions:\n"
    "\t--serverip       <ip address>    TCP/IP address from which connections will be accepted, defaults to INADDR_ANY\n"
    "\t--amerxd_port    <portnumber>    TCP/IP port for accepting connections, defaults to /etc/services portnumber\n"
    "\t--hmerxd_port    <portnumber>    TCP/IP port for connecting to hmerxd, defaults to /etc/services portnumber\n"
    "\t--log            <pathname>      Output file for logging, defaults to /var/log/merxd.log\n"
    "\t--loglevel       [debug|normal]  Initial logging level. Default is normal\n"
    "\t--pidfile        <pathname>      Output file for writing process pid for use with init scripts\n"
    "\t--config         <pathname>      Configuration file, defaults to /etc/merxd.conf\n"
    "\t--daemon         [y|n]           If y, run as an autonomous background process. Default is y\n"
).encode()

PING = [gds.var("MERXD_CMD_PING", "x"), gds.var("MERXD_VERSION_ID", "0.08")]


def reply_of(ds):
    return gds.return_code(ds), gds.errno_of(ds)


class DaemonTest(unittest.TestCase):
    settings = None

    def setUp(self):
        self.daemon = Amerxd(settings=self.settings)
        self.addCleanup(self.daemon.cleanup)
        self.daemon.start()

    def client(self):
        c = CommandClient(self.daemon.port)
        self.addCleanup(c.close)
        return c


class CommandLine(unittest.TestCase):
    def test_bad_options_and_help_print_usage_and_exit_1(self):
        cases = [
            (["--help"], b""),
            (["--bogus"], b"Unrecognized argument: --bogus\n"),
            (["--log"], b"Unrecognized argument: --log\n"),
            (["--loglevel", "loud"], b"Unrecognized loglevel: loud\n"),
            (["stray", "--daemon", "n"],
             b"Unrecognized argument: stray\nUnrecognized argument: --daemon\nUnrecognized argument: n\n"),
        ]
        for args, complaint in cases:
            with self.subTest(args=args):
                result = run_amerxd(*args)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, complaint + USAGE)

    def test_unopenable_log_file(self):
        result = run_amerxd("--daemon", "n", "--log", "/nonexistent-dir/x.log")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, b"open log file /nonexistent-dir/x.log: No such file or directory\n")

    def test_missing_configuration_file(self):
        d = Amerxd()
        self.addCleanup(d.cleanup)
        os.unlink(d.config_path)
        d.start(wait=False)
        self.assertEqual(d.proc.wait(30), 1)
        self.assertRegex(d.log(), r"\(C\) \[\d+\] amerxd\tread_config: Can't open properties file: "
                         + re.escape(d.config_path) + "\n")

    def test_daemon_mode_writes_and_removes_pid_file(self):
        d = Amerxd(daemon_mode=True)
        self.addCleanup(d.cleanup)
        d.start_detached()  # the starting process returns at once, with 0
        d.wait_listening()
        with open(d.pid_path) as f:
            text = f.read()
        self.assertRegex(text, r"^\d+\n$")
        pid = int(text)
        self.assertNotEqual(pid, d.proc.pid)
        with CommandClient(d.port) as c:
            self.assertEqual(reply_of(c.request(PING)), (0, 0))
        os.kill(pid, signal.SIGTERM)
        wait_until(lambda: not os.path.exists(d.pid_path), 30)
        wait_until(lambda: not os.path.exists("/proc/%d" % pid), 30)

    def test_pid_file_is_put_in_place_whole(self):
        # Written in place, a reader could find the file empty or half written; a new file renamed
        # over the old name leaves another name of the old file as it was.
        d = Amerxd(daemon_mode=True)
        self.addCleanup(d.cleanup)
        other = d.pid_path + ".other"
        with open(other, "w") as f:
            f.write("old\n")
        os.link(other, d.pid_path)

        def replaced():
            with open(d.pid_path) as f:
                return f.read() != "old\n"
        d.start_detached(written=replaced)
        d.wait_listening()
        with open(d.pid_path) as f:
            pid = int(f.read())
        with open(other) as f:
            self.assertEqual(f.read(), "old\n")
        os.kill(pid, signal.SIGTERM)
        wait_until(lambda: not os.path.exists("/proc/%d" % pid), 30)

    def test_second_instance_on_the_same_port_leaves_the_first_alone(self):
        first = Amerxd()
        self.addCleanup(first.cleanup)
        first.start()
        # The port listens before the daemon has made its working-directory base.
        wait_until(lambda: os.path.isdir(first.base), 30)
        marker = os.path.join(first.base, "marker")
        open(marker, "w").close()
        second = Amerxd(settings={"amerxd_port": str(first.port), "ae_cwd_prefix": first.cwd_root})
        self.addCleanup(second.cleanup)
        second.start(wait=False)
        self.assertEqual(second.proc.wait(30), 1)
        self.assertIn("port %d is already in use, there may be another amerxd running" % first.port, second.log())
        self.assertTrue(os.path.exists(marker))
        with CommandClient(first.port) as c:
            self.assertEqual(reply_of(c.request(PING)), (0, 0))

    def test_a_port_another_program_listens_on_is_not_taken_for_the_daemons(self):
        # Tests beside this one may take the port picked for a daemon before it binds it: the fixture
        # must see the daemon fail and start it on another port, never connect to the other listener.
        # A detached daemon shows its failure only in its log.
        other = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(other.close)
        other.bind(("127.0.0.1", 0))
        other.listen(16)
        taken = other.getsockname()[1]
        for daemon_mode in (False, True):
            with self.subTest(daemon_mode=daemon_mode):
                d = Amerxd(settings={"amerxd_port": str(taken)}, daemon_mode=daemon_mode)
                d.port = taken
                self.addCleanup(d.cleanup)
                if daemon_mode:
                    d.start_detached()
                    d.wait_listening()
                else:
                    d.start()
                self.assertNotEqual(d.port, taken)
                with CommandClient(d.port) as c:
                    self.assertEqual(reply_of(c.request(PING)), (0, 0))


class Ping(DaemonTest):
    def test_exact_reply_bytes(self):
        with connect(self.daemon.port) as s:
            s.sendall(gds.encode(PING))
            data = b""
            while len(data) < 10:
                chunk = s.recv(10 - len(data))
                self.assertTrue(chunk)
                data += chunk
            self.assertEqual(data, bytes.fromhex("80000002980000003100"))

    def test_failures(self):
        c = self.client()
        cases = [
            ([gds.var("MERXD_CMD_PING", "x"), gds.var("MERXD_VERSION_ID", "0.09")], (-1, -34967), "ping: version mismatch"),
            ([gds.var("MERXD_CMD_PING", "x"), gds.var("MERXD_VERSION_ID", "0.08 ")], (-1, -34967), "ping: version mismatch"),
            ([gds.var("MERXD_CMD_PING", "x")], (-1, -34967), "ping: missing version"),
            ([gds.var("MERXD_CMD_PING", "x"), gds.var("MERXD_HE_PID", 5), gds.var("MERXD_VERSION_ID", "0.08")], (0, 0), None),
            ([gds.var("MERXD_VERSION_ID", "0.08"), gds.var("MERXD_CMD_PING", "x")], (-1, -34966), "Unknown command: "),
            ([gds.var("MERXD_CMD_INIT", "x")], (-1, -34966), "Unknown command: "),
            ([gds.var(0x9800, "1")], (-1, -34966), "Unknown command: "),
        ]
        for request, expected, line in cases:
            with self.subTest(request=request):
                reply = c.request(request)
                self.assertEqual(reply[0].identifier, request[0].identifier | 0x8000)
                self.assertEqual(reply_of(reply), expected)
                if line:
                    level = "A" if line.startswith("Unknown") else "E"
                    self.daemon.wait_log("(%s) [" % level)
                    self.daemon.wait_log(line)
        self.assertRegex(self.daemon.log(), r"\(A\) \[\d+\] SocketSrv\tUnknown command: \[MERXD_CMD_INIT:x\]\n")


class Debug(DaemonTest):
    def test_state_document(self):
        c = self.client()
        reply = c.request([gds.var("MERXD_CMD_DEBUG", "2"), gds.var("MERXD_CMD_DEBUG_PROCESS", "1")])
        self.assertEqual(reply_of(reply), (0, 0))
        self.assertEqual([v.name for v in reply], ["MERXD_CMD_DEBUG_RSP", "MERXD_CMD_DEBUG_RSP_XML"])
        xml = reply[1].data
        self.assertTrue(xml.endswith(b"\0"))
        settings = dict(self.daemon.settings)
        settings.update({
            "merx_role": "AS", "merxd_kill_timeout": "5", "he_tar_command": "/bin/tar cf -",
            "ae_tar_command": "/bin/tar xf -", "merxd_conf": self.daemon.config_path,
            "amerxd_use_numa": "true", "child_rlimit_core": "0",
            "amerxd_allowed_hosts": "127.0.0.0/8",
            # read by the daemon but absent from the file
            "terminate_signal": "", "ae_cwd_keep": "",
        })
        expected = ("<amerxd version='0.08' ip='127.0.0.1' >\n<AeProcessTable >\n</AeProcessTable >\n"
                    "<merxProperties >\n"
                    + "".join("<property name='%s' value='%s' />\n" % (k, settings[k]) for k in sorted(settings))
                    + "</merxProperties >\n</amerxd >\n")
        self.assertEqual(xml[:-1].decode(), expected)

    def test_level_7_traces_switch_on_and_off(self):
        c = self.client()
        self.assertEqual(reply_of(c.request(PING)), (0, 0))
        self.assertNotIn("(D)", self.daemon.log())
        self.assertEqual(reply_of(c.request([gds.var("MERXD_CMD_DEBUG", "1")])), (0, 0))
        self.assertEqual(reply_of(c.request(PING)), (0, 0))
        self.daemon.wait_log("recv(")
        self.assertRegex(self.daemon.log(), r"\(D\) \[\d+\] SocketSrv\tsend\(\d+\): 127\.0\.0\.1:\d+->127\.0\.0\.1:\d+ "
                         r"\[MERXD_CMD_PING_RSP:1\]")
        self.assertEqual(reply_of(c.request([gds.var("MERXD_CMD_DEBUG", "0")])), (0, 0))
        before = self.daemon.log().count("(D)")
        for _ in range(3):
            self.assertEqual(reply_of(c.request(PING)), (0, 0))
        self.assertEqual(self.daemon.log().count("(D)"), before)

    def test_invalid_values(self):
        c = self.client()
        for value, line in [("01", "debug: invalid on/off"), ("on", "debug: invalid on/off"),
                            ("", "debug: invalid on/off"), (None, "debug: missing on/off")]:
            with self.subTest(value=value):
                self.assertEqual(reply_of(c.request([gds.var("MERXD_CMD_DEBUG", value)])), (-1, -34966))
                self.daemon.wait_log(line)


class Quit(DaemonTest):
    def test_quit_closes_only_its_own_connection(self):
        a, b = self.client(), self.client()
        reply = a.request([gds.var("MERXD_CMD_QUIT", "x")])
        self.assertEqual(reply[0].name, "MERXD_CMD_QUIT_RSP")
        self.assertEqual(reply_of(reply), (0, 0))
        a.sock.settimeout(10)
        self.assertEqual(a.sock.recv(1), b"")
        self.assertEqual(reply_of(b.request(PING)), (0, 0))
        with CommandClient(self.daemon.port) as fresh:
            self.assertEqual(reply_of(fresh.request(PING)), (0, 0))

    def test_back_to_back_requests_are_answered_in_order(self):
        with connect(self.daemon.port) as s:
            s.sendall(gds.encode(PING) + gds.encode([gds.var("MERXD_CMD_DEBUG", "0")]) + gds.encode(PING))
            names = [gds.receive(s)[0].name for _ in range(3)]
        self.assertEqual(names, ["MERXD_CMD_PING_RSP", "MERXD_CMD_DEBUG_RSP", "MERXD_CMD_PING_RSP"])


class ReplyToAVanishedHost(unittest.TestCase):
    def test_request_runs_and_its_failed_reply_is_logged(self):
        d = Amerxd(loglevel="debug")
        self.addCleanup(d.cleanup)
        d.start()
        host = TransferServer(FILES, "stall")  # keeps the transfer, and so its reply, waiting
        self.addCleanup(host.close)
        s = connect(d.port)
        s.sendall(gds.encode(xfer_request(host.port)))
        wait_until(lambda: host.commands, 10)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()  # reset: the reply cannot be sent
        host.close()
        d.wait_log("send_reply: ")
        log = d.log()
        self.assertIn("xfer: ae tar process exited with status=", log)
        self.assertRegex(log, r"\(D\) \[\d+\] SocketSrv\tsend_reply: \S.*\n")
        with CommandClient(d.port) as c:
            self.assertEqual(reply_of(c.request(PING)), (0, 0))


class AllowedHosts(DaemonTest):
    settings = {"amerxd_allowed_hosts": "127.0.0.1/32"}

    def test_other_hosts_are_closed_unserved(self):
        with socket.create_connection(("127.0.0.1", self.daemon.port), timeout=10,
                                      source_address=("127.0.0.3", 0)) as s:
            s.sendall(gds.encode(PING))
            try:
                self.assertEqual(s.recv(100), b"")
            except ConnectionResetError:
                pass
        self.daemon.wait_log("connection from 127.0.0.3 refused")
        self.assertRegex(self.daemon.log(), r"\(E\) \[\d+\]( \S+)?\tconnection from 127\.0\.0\.3 refused")
        c = self.client()
        self.assertEqual(reply_of(c.request(PING)), (0, 0))
        for line in self.daemon.log().splitlines():
            self.assertRegex(line + "\n", LOG_LINE)


class InvalidAllowedHosts(DaemonTest):
    settings = {"amerxd_allowed_hosts": "127.0.0.1, 192.0.2.0/33,garbage"}

    def test_each_invalid_entry_is_logged_at_start_and_at_each_reread(self):
        expected = ['amerxd_allowed_hosts: invalid entry "192.0.2.0/33" ignored',
                    'amerxd_allowed_hosts: invalid entry "garbage" ignored']
        for line in expected:
            self.daemon.wait_log(line)
        self.daemon.write_config(dict(self.daemon.settings, amerxd_allowed_hosts="127.0.0.0/8,10.0.0.1/x"))
        self.daemon.signal(signal.SIGHUP)
        self.daemon.wait_log('amerxd_allowed_hosts: invalid entry "10.0.0.1/x" ignored')
        log = self.daemon.log()
        for line in expected:
            self.assertEqual(log.count(line), 1)
        self.assertEqual(reply_of(self.client().request(PING)), (0, 0))


class Signals(DaemonTest):
    def test_sigterm_with_idle_and_stalled_clients(self):
        idle = self.client()
        self.assertEqual(reply_of(idle.request(PING)), (0, 0))
        stalled = connect(self.daemon.port)
        self.addCleanup(stalled.close)
        stalled.sendall(struct.pack(">IHH", 0x80000000 | 100, 0x1800, 0) + b"0123456789")
        # Both connections served (main, signal and accept threads and one each) before the signal.
        wait_until(lambda: threads_and_fds(self.daemon.pid)[0] == 5 + extra_threads(), 30)
        start = time.monotonic()
        self.daemon.signal(signal.SIGTERM)
        self.assertEqual(self.daemon.proc.wait(30), 0)
        # The main thread wakes at once on the signal: no poll's worth of waiting on top.
        self.assertLess(time.monotonic() - start, 5 * time_factor())
        self.assertRegex(self.daemon.log(), r"\(N\) \[\d+\] amerxd\tTerminating due to signal 15, please wait\.\.\.\n")

    def test_sighup_rereads_configuration(self):
        settings = dict(self.daemon.settings, extra_key="one")
        self.daemon.write_config(settings)
        self.daemon.signal(signal.SIGHUP)
        self.daemon.wait_log("reading config file " + self.daemon.config_path)
        c = self.client()

        def dump_has_key():
            xml = c.request([gds.var("MERXD_CMD_DEBUG", "2")])[1].text
            return "<property name='extra_key' value='one' />" in xml
        wait_until(dump_has_key, 10)
        os.unlink(self.daemon.config_path)
        self.daemon.signal(signal.SIGHUP)
        self.daemon.wait_log("(C)")
        self.assertRegex(self.daemon.log(), r"\(C\) \[\d+\] SignalMon\treading config file (\S+): "
                         r"Can't open properties file: \1\n")
        self.assertEqual(reply_of(c.request(PING)), (0, 0))
        self.assertIsNone(self.daemon.proc.poll())


class DescriptorShortage(unittest.TestCase):
    @unittest.skipIf(built_with_sanitizers(), "the sanitizers' own checks need free descriptors")
    def test_accept_backs_off_while_out_of_descriptors(self):
        import resource
        # The daemon-wide connection bounds (by default a share of these 12 descriptors) are lifted:
        # the accept itself must run out of descriptors.
        d = Amerxd(settings={"amerxd_max_connections": "0", "amerxd_max_silent_connections": "0"})
        self.addCleanup(d.cleanup)
        d.start(preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (12, 12)))
        held = []
        self.addCleanup(lambda: [s.close() for s in held])
        for _ in range(14):  # more than the descriptors left, fewer than those and the backlog together
            held.append(socket.create_connection(("127.0.0.1", d.port), timeout=10))
        d.wait_log("GDSSocketMonitor accept: ")
        start = time.monotonic()
        seen = d.log().count("GDSSocketMonitor accept: ")
        # A loop that pauses (a second) after each failure logs two more lines only after at least one
        # whole pause; one that spins would log them at once. A slow machine only makes the wait longer.
        wait_until(lambda: d.log().count("GDSSocketMonitor accept: ") >= seen + 2, 60)
        self.assertGreaterEqual(time.monotonic() - start, 0.9, "the accept loop spins on a resource error")
        for s in held:
            s.close()
        held.clear()

        def pings():
            try:
                with CommandClient(d.port, timeout=5) as c:
                    return reply_of(c.request(PING)) == (0, 0)
            except OSError:
                return False
        wait_until(pings, 60, step=0.5)
        self.assertIsNone(d.proc.poll())


def threads_and_fds(pid):
    """(threads, open sockets, other descriptors) of the process."""
    with open("/proc/%d/status" % pid) as f:
        threads = int(re.search(r"^Threads:\s+(\d+)", f.read(), re.M).group(1))
    targets = fd_targets(pid)
    sockets = sum(t.startswith("socket:") for t in targets)
    return threads, sockets, len(targets) - sockets


class ManyClients(DaemonTest):
    def test_64_clients_with_many_pings_each(self):
        pid = self.daemon.pid
        # At rest: the main, signal and accept threads, and the listening socket alone; a runner (an
        # emulator, a sanitizer) may add threads of its own to the process.
        wait_until(lambda: threads_and_fds(pid)[:2] == (3 + extra_threads(), 1), 30)
        start = threads_and_fds(pid)
        expected = bytes.fromhex("80000002980000003100")
        errors = []
        request = gds.encode(PING)

        # 64 connections at once overflow the daemon's accept backlog of 10: the kernel drops the SYNs
        # (or handshake ends) beyond it and the clients' retries come after 1, 3, 7, 15 s..., so the
        # connect and receive bounds leave room for several of those on a loaded machine.
        bound = 60 * time_factor()

        def worker():
            try:
                with connect(self.daemon.port, timeout=bound) as s:
                    for _ in range(200):
                        s.sendall(request)
                        got = b""
                        while len(got) < 10:
                            chunk = s.recv(10 - len(got))
                            if not chunk:
                                raise AssertionError("closed")
                            got += chunk
                        if got != expected:
                            raise AssertionError(got)
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(e)
        workers = [threading.Thread(target=worker) for _ in range(64)]
        for w in workers:
            w.start()
        for w in workers:
            w.join(4 * bound)
        self.assertEqual([w for w in workers if w.is_alive()], [])
        self.assertEqual(errors, [])
        try:
            wait_until(lambda: threads_and_fds(pid) == start, 30)
        except TimeoutError:
            self.fail("threads and descriptors %r, at start %r" % (threads_and_fds(pid), start))


if __name__ == "__main__":
    unittest.main()
