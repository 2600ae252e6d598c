"""amerxd end to end: terminate, exit and file transfer."""
import os
import pwd
import re
import signal
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from amerxd_peer import (CommandClient, Listener, TransferServer, exit_request, launch_request, output_chunks,  # noqa: E402
                         stream_complete, value_of)
from daemon_fixture import Amerxd, RefusedPort, wait_until  # noqa: E402
from hostpeer import gds  # noqa: E402
from programs import time_factor  # noqa: E402
from test_amerxd_launch import _has_user, exit_reports, reply_of  # noqa: E402

IGNORES_TERM = "trap '' TERM; echo ready; while :; do sleep 0.05; done"
FILES = {"a": b"first file\n", "dir/b": b"second\nfile\n"}


def terminate(pid, timeout, ae_deid=1):
    return [gds.var("MERXD_CMD_TERMINATE", "x"), gds.var("MERXD_AE_PID", pid), gds.var("MERXD_AE_DEID", ae_deid),
            gds.var("MERXD_CMD_TERMINATE_TIMEOUT", timeout)]


def xfer_request(port, files=("a", "dir/b"), user=None, ae_deid=1, he_deid=2, he_pid=3):
    ds = [gds.var("MERXD_CMD_XFER", "x"), gds.var("MERXD_AE_DEID", ae_deid), gds.var("MERXD_HE_DEID", he_deid),
          gds.var("MERXD_HE_PID", he_pid)]
    if user is not None:
        ds.append(gds.var("MERXD_USERNAME", user))
    ds += [gds.var("MERXD_HE_IP", "127.0.0.1"), gds.var("MERXD_HE_PORT", port)]
    return ds + [gds.var("MERXD_CMD_XFER_FILE", f) for f in files]


class ControlTest(unittest.TestCase):
    def setUp(self):
        self.reports = Listener()
        self.addCleanup(self.reports.close)
        self.output = Listener()
        self.addCleanup(self.output.close)
        self.daemon = Amerxd(hmerxd_port=self.reports.port, loglevel="debug")
        self.addCleanup(self.daemon.cleanup)
        self.daemon.start()
        self.client = CommandClient(self.daemon.port)
        self.addCleanup(self.client.close)

    def launched(self, program, *args, **kw):
        kw.setdefault("he_port", self.output.port)
        reply = self.client.request(launch_request(program, *args, **kw))
        self.assertEqual(reply_of(reply), (0, 0), reply)
        return int(value_of(reply, "MERXD_AE_PID"))

    def wait_ready(self, pid):
        """Until the program has said "ready" on its standard output."""
        self.output.wait_for(lambda r: any(ds[0].name == "MERXD_CMD_STDOUT" and ds[0].data == b"ready\n"
                                           and value_of(ds, "MERXD_AE_PID") == str(pid) for ds in r))

    def wait_exit(self, pid, timeout=30):
        return exit_reports(self.reports.wait_for(lambda r: exit_reports(r, pid), timeout), pid)[0]

    def refused_port(self):
        refused = RefusedPort()
        self.addCleanup(refused.close)
        return refused.port

    def transfer_server(self, mode="archive", delay=0, gate=None):
        server = TransferServer(FILES, mode, delay, gate)
        self.addCleanup(server.close)
        return server


class Terminate(ControlTest):
    def test_sigkill_after_the_time_out(self):
        pid = self.launched("/bin/sh", "-c", IGNORES_TERM)
        self.wait_ready(pid)
        start = time.monotonic()
        self.assertEqual(reply_of(self.client.request(terminate(pid, 3))), (0, 0))
        self.assertEqual(reply_of(self.client.request(terminate(pid, 3, ae_deid=0))), (0, 0))
        status = int(value_of(self.wait_exit(pid), "MERXD_CMD_SIGCHLD_STATUS"))
        elapsed = time.monotonic() - start
        self.assertEqual(status, 9)
        self.assertTrue(1.5 < elapsed < 6, elapsed)
        log = self.daemon.log()
        self.assertEqual(log.count("terminate: killpg(%d,15)" % pid), 1)
        self.assertEqual(log.count("terminate: killpg(%d,9)" % pid), 1)
        self.assertRegex(log, r"\(D\) \[\d+\] Terminator\tterminate: killpg\(%d,9\)" % pid)
        self.assertEqual(reply_of(self.client.request(terminate(pid, 3))), (-1, 3))
        self.daemon.wait_log("terminate: DE Process is no longer active for ae_deid=0x00000001, ae_pid=%d" % pid)

    def test_time_out_zero_kills_at_once(self):
        pid = self.launched("/bin/sh", "-c", IGNORES_TERM)
        self.assertEqual(reply_of(self.client.request(terminate(pid, 0, ae_deid="0x1"))), (0, 0))
        self.assertEqual(value_of(self.wait_exit(pid, 10), "MERXD_CMD_SIGCHLD_STATUS"), "9")

    def test_request_errors(self):
        cases = [
            (terminate(999999, 3)[:1], (-1, -34966)),
            ([gds.var("MERXD_CMD_TERMINATE", "x"), gds.var("MERXD_AE_PID", "abc")], (-1, -34991)),
            (terminate(999999, 3)[:2], (-1, -34966)),
            (terminate(999999, 3)[:3], (-1, -34966)),
            (terminate(999999, 3), (-1, -34991)),
            (terminate(-1, 3), (-1, -34991)),
        ]
        for request, expected in cases:
            with self.subTest(request=request):
                self.assertEqual(reply_of(self.client.request(request)), expected)
        self.daemon.wait_log("terminate: findAeProcess(0x00000001,999999) failed")


    def test_exit_right_after_terminate_still_signals_the_program(self):
        # The terminator looks for its program after the reply; an exit removing the record meanwhile
        # used to leave the program running, unsignalled.
        for attempt in range(20):
            with self.subTest(attempt=attempt):
                pid = self.launched("/bin/sh", "-c", "echo ready; exec sleep 600", he_pid=100 + attempt)
                self.wait_ready(pid)
                self.assertEqual(reply_of(self.client.request(terminate(pid, 5))), (0, 0))
                self.assertEqual(reply_of(self.client.request(exit_request(he_pid=100 + attempt))), (0, 0))
                self.daemon.wait_log("process %d terminated due to signal(15)" % pid)


class Exit(ControlTest):
    def test_exit_forgets_the_host_process(self):
        pid = self.launched("/bin/sleep", "30")
        self.daemon.wait_log("executing: /bin/sleep")  # in its directory by then
        host_dir = os.path.join(self.daemon.base, "root-2-3")
        self.assertTrue(os.path.isdir(host_dir))
        self.assertEqual(reply_of(self.client.request(exit_request(he_deid="0x2"))), (0, 0))
        self.assertFalse(os.path.exists(host_dir))
        xml = self.client.request([gds.var("MERXD_CMD_DEBUG", "2")])[1].text
        self.assertIn("<AeProcessTable >\n</AeProcessTable >\n", xml)
        self.assertEqual(reply_of(self.client.request(terminate(pid, 0))), (-1, -34991))
        self.assertEqual(reply_of(self.client.request(exit_request())), (0, 0))
        os.kill(pid, signal.SIGKILL)
        self.daemon.wait_log("process %d terminated due to signal(9)" % pid)
        # Reports to one host go out in order: once a later program's is in, none is coming for this one.
        later = self.launched("/bin/true", he_pid=9)
        self.wait_exit(later)
        self.assertEqual(exit_reports([ds for _, ds in self.reports.received], pid), [])

    def test_user_names_that_leave_the_base_are_refused(self):
        outside = os.path.join(self.daemon.cwd_root, "x-2-3")
        os.makedirs(os.path.join(outside, "keep"))
        for user in ("../x", "..", "a/b", ""):
            with self.subTest(user=user):
                self.assertEqual(reply_of(self.client.request(exit_request(user=user))), (-1, 22))
        self.assertTrue(os.path.isdir(os.path.join(outside, "keep")))

    def test_missing_parameters(self):
        for n, line in ((1, "exit: missing he_deid"), (2, "exit: missing he_pid"), (3, "exit: missing he_user")):
            with self.subTest(line=line):
                self.assertEqual(reply_of(self.client.request(exit_request()[:n])), (-1, -34966))
                self.daemon.wait_log(line)


class Transfer(ControlTest):
    def transfer(self, server, **kw):
        reply = self.client.request(xfer_request(server.port, **kw))
        return reply

    def check_files(self, directory, owner):
        for name, data in FILES.items():
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), data)
            self.assertEqual(os.stat(path).st_uid, owner)

    def check_entered(self, directory, ids):
        """The child's traces of handing the directory to the user and entering it."""
        if os.getuid() == 0:
            self.daemon.wait_log("chown_directory(%s,%s) successful" % (directory, ids))
        self.daemon.wait_log("chdir(%s successful" % directory)

    def run_transfer_and_launch(self, user):
        server = self.transfer_server()
        reply = self.transfer(server, user=user)
        self.assertEqual(reply_of(reply), (0, 0))
        self.assertEqual(server.commands, ["/bin/tar cf - a dir/b"])
        handle = int(value_of(reply, "MERXD_CWD_HANDLE"))
        directory = os.path.join(self.daemon.base, "%s-2-3" % (user or "root"), "1-H_%d" % handle)
        owner = pwd.getpwnam(user).pw_uid if user else os.getuid()
        self.check_files(directory, owner)
        ids = "%d,%d" % ((owner, pwd.getpwnam(user).pw_gid) if user else (0, 0))
        self.check_entered(directory, ids)
        # The child's lines carry the name of the connection thread that forked it.
        log = self.daemon.log()
        child = re.search(r"\[(\d+)\]( [^\t]+)?\txfer: \[\d+\] tar receive/extract starting \n", log)
        parent = re.search(r"\[%s\]( [^\t]+)?\tcreate_directory\(%s, 0755\)" % (child.group(1), re.escape(directory)),
                           log)
        self.assertIsNotNone(child.group(2))
        self.assertEqual(child.group(2), parent.group(1))
        kw = {"user": user} if user else {}
        pid = self.launched("/bin/cat", "a", "dir/b", handle=handle, **kw)
        out = self.output.wait_for(lambda r: any(gds.find(ds, "MERXD_STDIO_EOF") and value_of(ds, "MERXD_AE_PID")
                                                 == str(pid) and ds[0].name == "MERXD_CMD_STDOUT" for ds in r))
        text = b"".join(ds[0].data for ds in out if ds[0].name == "MERXD_CMD_STDOUT"
                        and value_of(ds, "MERXD_AE_PID") == str(pid))
        self.assertEqual(text, FILES["a"] + FILES["dir/b"])
        self.assertFalse(os.path.exists(directory))
        renamed = os.path.join(os.path.dirname(directory), "1-%d" % pid)
        self.assertTrue(os.path.isdir(renamed))
        self.check_entered(renamed, ids)

    def test_files_land_and_a_launch_runs_among_them(self):
        self.run_transfer_and_launch(None)

    @unittest.skipUnless(os.getuid() == 0 and _has_user("nobody"), "switching users needs root and a nobody")
    def test_files_belong_to_the_requested_user(self):
        self.run_transfer_and_launch("nobody")

    def test_host_slower_than_the_receive_time_out(self):
        server = self.transfer_server(delay=int(self.daemon.settings["merxd_receive_timeout"]) + 1)
        reply = self.transfer(server)
        self.assertEqual(reply_of(reply), (0, 0))
        self.check_files(os.path.join(self.daemon.base, "root-2-3", "1-H_%s" % value_of(reply, "MERXD_CWD_HANDLE")),
                         os.getuid())

    def test_failures(self):
        for mode in ("garbage", "close"):
            with self.subTest(mode=mode):
                server = self.transfer_server(mode)
                self.assertEqual(reply_of(self.transfer(server)), (-1, -34998))
        refused = self.refused_port()
        self.assertEqual(reply_of(self.client.request(xfer_request(refused))), (-1, -34998))
        self.daemon.wait_log("xfer: ae tar process exited with status=")
        server = self.transfer_server()
        self.assertEqual(reply_of(self.transfer(server, files=())), (-1, -34966))
        self.daemon.wait_log("xfer: no files specified")
        for port in ("0", "abc"):
            self.assertEqual(reply_of(self.client.request(xfer_request(port))), (-1, -34966))
            self.daemon.wait_log("xfer: invalid xfer port" + port)

    def test_extractor_messages_reach_the_log_escaped(self):
        server = self.transfer_server("garbage")
        self.assertEqual(reply_of(self.transfer(server)), (-1, -34998))
        self.daemon.wait_log("xfer: ae tar process exited with status=")
        log = self.daemon.log()
        self.assertRegex(log, r"\(N\) \[\d+\]( [^\t]+)?\txfer: extractor: \S*tar: This does not look like a tar archive\n")
        # Its lines come before the transfer's own verdict.
        self.assertLess(log.index("xfer: extractor: "), log.index("xfer: ae tar process exited with status="))

    def test_failed_transfer_keeps_its_directory_and_frees_its_handle(self):
        # A fresh daemon issues handles 1, 2, ... in order; each case below takes the next one.
        cases = [
            ("garbage", lambda: xfer_request(self.transfer_server("garbage").port), (-1, -34998)),
            ("close", lambda: xfer_request(self.transfer_server("close").port), (-1, -34998)),
            ("refused", lambda: xfer_request(self.refused_port()), (-1, -34998)),
            ("no files", lambda: xfer_request(self.transfer_server().port, files=()), (-1, -34966)),
        ]
        host_dir = os.path.join(self.daemon.base, "root-2-3")
        for handle, (name, request, expected) in enumerate(cases, start=1):
            with self.subTest(name):
                self.assertEqual(reply_of(self.client.request(request())), expected)
                self.assertTrue(os.path.isdir(os.path.join(host_dir, "1-H_%d" % handle)))
                launch = self.client.request(launch_request("/bin/true", he_port=self.output.port, handle=handle))
                self.assertEqual(reply_of(launch), (0, 0))

    def test_handle_of_a_running_transfer_is_not_taken_over(self):
        gate = threading.Event()
        self.addCleanup(gate.set)
        server = self.transfer_server(gate=gate)
        self.client.sock.sendall(gds.encode(xfer_request(server.port)))
        wait_until(lambda: server.commands, 10 * time_factor())
        # The daemon's first handle is the transfer's: its host is still to send the archive.
        with CommandClient(self.daemon.port) as other:
            early = other.request(launch_request("/bin/cat", "a", he_port=self.output.port, handle=1))
            self.assertEqual(reply_of(early), (-1, -34966))
            gate.set()
            self.client.sock.settimeout(30)
            reply = gds.receive(self.client.sock)
            self.assertEqual(reply_of(reply), (0, 0))
            self.assertEqual(value_of(reply, "MERXD_CWD_HANDLE"), "1")
            # Replied: the handle is the host's to name now.
            late = other.request(launch_request("/bin/cat", "a", he_port=self.output.port, handle=1))
            self.assertEqual(reply_of(late), (0, 0))
        pid = value_of(late, "MERXD_AE_PID")
        out = self.output.wait_for(lambda r: stream_complete(r, pid))
        self.assertEqual(b"".join(data for data, _ in output_chunks(out, pid)), FILES["a"])

    def test_handle_of_another_host_process_is_not_taken_over(self):
        server = self.transfer_server()
        handle = int(value_of(self.transfer(server), "MERXD_CWD_HANDLE"))
        reply = self.client.request(launch_request("/bin/true", he_port=self.output.port, he_pid=4, handle=handle))
        self.assertEqual(reply_of(reply), (-1, -34966))
        self.assertTrue(os.path.isdir(os.path.join(self.daemon.base, "root-2-3", "1-H_%d" % handle)))

    def test_failed_launch_gives_the_handle_back_untouched(self):
        server = self.transfer_server()
        handle = int(value_of(self.transfer(server), "MERXD_CWD_HANDLE"))
        directory = os.path.join(self.daemon.base, "root-2-3", "1-H_%d" % handle)
        failed = self.client.request(launch_request("/bin/true", he_port=0, handle=handle))
        self.assertEqual(reply_of(failed), (-1, -34966))
        self.check_files(directory, os.getuid())
        pid = self.launched("/bin/cat", "a", handle=handle)
        self.output.wait_end(pid)
        self.assertTrue(os.path.isdir(os.path.join(self.daemon.base, "root-2-3", "1-%d" % pid)))

    def test_of_two_launches_racing_for_one_handle_exactly_one_takes_it(self):
        for _ in range(5):
            server = self.transfer_server()
            handle = int(value_of(self.transfer(server), "MERXD_CWD_HANDLE"))
            request = gds.encode(launch_request("/bin/cat", "a", he_port=self.output.port, handle=handle))
            with CommandClient(self.daemon.port) as first, CommandClient(self.daemon.port) as second:
                for client in (first, second):
                    client.sock.sendall(request)
                replies = [gds.receive(client.sock) for client in (first, second)]
            self.assertEqual(sorted(reply_of(r) for r in replies), [(-1, -34966), (0, 0)], replies)
            pid = next(value_of(r, "MERXD_AE_PID") for r in replies if reply_of(r) == (0, 0))
            out = self.output.wait_for(lambda r: stream_complete(r, pid))
            self.assertEqual(b"".join(data for data, _ in output_chunks(out, pid)), FILES["a"])

    def test_handle_of_a_running_launch_is_not_taken_over(self):
        pid = self.launched("/bin/sleep", "30")  # the daemon's first handle: 1
        reply = self.client.request(launch_request("/bin/true", he_port=self.output.port, handle=1))
        self.assertEqual(reply_of(reply), (-1, -34966))
        os.kill(pid, signal.SIGKILL)
        self.wait_exit(pid)

    def test_transfer_whose_record_an_exit_removed_still_answers(self):
        server = self.transfer_server("stall")
        self.client.sock.sendall(gds.encode(xfer_request(server.port)))
        wait_until(lambda: server.commands, 10 * time_factor())
        with CommandClient(self.daemon.port) as other:
            self.assertEqual(reply_of(other.request(exit_request(he_deid=0, he_pid=0))), (0, 0))
        server.close()
        self.client.sock.settimeout(30)
        self.assertEqual(reply_of(gds.receive(self.client.sock)), (-1, -34998))

    def test_shutdown_while_a_transfer_waits_on_the_host(self):
        server = self.transfer_server("stall")
        request = gds.encode(xfer_request(server.port))
        self.client.sock.sendall(request)
        wait_until(lambda: server.commands, 10 * time_factor())
        start = time.monotonic()
        self.daemon.signal(signal.SIGTERM)
        self.assertEqual(self.daemon.proc.wait(30), 0)
        self.assertLess(time.monotonic() - start, 15)


if __name__ == "__main__":
    unittest.main()
