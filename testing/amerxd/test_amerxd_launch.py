"""amerxd end to end: launching programs, output forwarding, launch-failure and exit reports, NUMA."""
import os
import pwd
import re
import resource
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from amerxd_peer import (CommandClient, Listener, exit_request, launch_request, output_chunks,  # noqa: E402
                         stream_complete, value_of)
from daemon_fixture import Amerxd, RefusedPort, built_with_sanitizers, fd_targets, wait_until  # noqa: E402
from programs import scaled  # noqa: E402
from hostpeer import gds  # noqa: E402

NUMA_NODE_0 = 0x00010100   # bits 16-23 set, bits 8-15 = node + 1


def reply_of(ds):
    return gds.return_code(ds), gds.errno_of(ds)


def _has_user(name):
    try:
        pwd.getpwnam(name)
        return True
    except KeyError:
        return False


def _kill_group(pid):
    try:
        os.killpg(pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def exit_reports(received, pid=None):
    return [ds for ds in received if ds[0].name == "MERXD_CMD_SIGCHLD"
            and (pid is None or value_of(ds, "MERXD_AE_PID") == str(pid))]


class LaunchTest(unittest.TestCase):
    settings = None
    output_mode = None
    report_mode = None

    def setUp(self):
        self.reports = Listener(mode=self.report_mode)
        self.addCleanup(self.reports.close)
        self.output = Listener(mode=self.output_mode)
        self.addCleanup(self.output.close)
        self.daemon = Amerxd(settings=self.settings, hmerxd_port=self.reports.port)
        self.addCleanup(self.daemon.cleanup)
        self.daemon.start()
        self.client = CommandClient(self.daemon.port)
        self.addCleanup(self.client.close)

    def launch(self, program, *args, client=None, **kw):
        kw.setdefault("he_port", self.output.port)
        reply = (client or self.client).request(launch_request(program, *args, **kw))
        return reply

    def launched(self, program, *args, **kw):
        reply = self.launch(program, *args, **kw)
        self.assertEqual(reply_of(reply), (0, 0), reply)
        return int(value_of(reply, "MERXD_AE_PID"))

    def wait_exit(self, pid, timeout=30):
        return exit_reports(self.reports.wait_for(lambda r: exit_reports(r, pid), timeout), pid)[0]

    def wait_output(self, pid, stream="MERXD_CMD_STDOUT"):
        return output_chunks(self.output.wait_for(lambda r: stream_complete(r, pid, stream)), pid, stream)


class Launch(LaunchTest):
    def test_output_working_directory_and_exit_report(self):
        pid = self.launched("/bin/sh", "-c", "echo hello; printf xyz; pwd >&2; exit 3")
        self.assertEqual(self.wait_output(pid), [(b"hello\n", False), (b"xyz", True)])
        err = self.wait_output(pid, "MERXD_CMD_STDERR")
        cwd = os.path.join(self.daemon.base, "root-2-3", "1-%d" % pid)
        self.assertEqual(b"".join(c for c, _ in err), cwd.encode() + b"\n")
        report = self.wait_exit(pid)
        self.assertEqual([v.name for v in report], ["MERXD_CMD_SIGCHLD", "MERXD_HE_DEID", "MERXD_HE_PID",
                                                    "MERXD_AE_DEID", "MERXD_AE_PID", "MERXD_CMD_SIGCHLD_STATUS"])
        self.assertEqual([value_of(report, n) for n in ("MERXD_HE_DEID", "MERXD_HE_PID", "MERXD_AE_DEID",
                                                        "MERXD_CMD_SIGCHLD_STATUS")], ["2", "3", "1", "768"])
        self.daemon.wait_log("process %d terminated due to exit(3)" % pid)
        chunk = [ds for _, ds in self.output.received if value_of(ds, "MERXD_AE_PID") == str(pid)][0]
        self.assertEqual(value_of(chunk, "MERXD_AE_DEID"), "1")

    def test_environment_and_directory_substitution(self):
        pid = self.launched("/usr/bin/env", env=["A=1", "B=two words"])
        out = b"".join(c for c, _ in self.wait_output(pid)).decode()
        self.assertEqual(out, "A=1\nB=two words\nMERX_HYBRID_INTERNAL_NUMA_NODE=-1\n"
                              "MERX_HYBRID_INTERNAL_CHILD_PID=%d\n" % pid)
        pid = self.launched("/bin/echo", "$AE_CWD/file", "x/$AE_CWD", "plain", env=["D=$AE_CWD"])
        cwd = os.path.join(self.daemon.base, "root-2-3", "1-%d" % pid)
        out = b"".join(c for c, _ in self.wait_output(pid)).decode()
        self.assertEqual(out, "%s/file x%s plain\n" % (cwd, cwd))

    def test_chunks_of_a_long_line(self):
        pid = self.launched("/bin/sh", "-c", "head -c 3000 /dev/zero | tr '\\0' a; echo")
        chunks = self.wait_output(pid)
        self.assertEqual([len(c) for c, _ in chunks], [1024, 1024, 953, 0])
        self.assertEqual(chunks[2][0][-1:], b"\n")
        self.assertEqual([eof for _, eof in chunks], [False, False, False, True])

    def test_chunks_of_one_write(self):
        cases = [  # bytes written by one write call -> chunks (bytes, end of stream)
            (b"a\nb\n", [(b"a\n", False), (b"b\n", False), (b"", True)]),
            (b"x" * 1024 + b"\n", [(b"x" * 1024, False), (b"\n", False), (b"", True)]),
            (b"x" * 1023 + b"\nyz", [(b"x" * 1023 + b"\n", False), (b"yz", True)]),
            (b"x" * 5000, [(b"x" * 1024, False)] * 4 + [(b"x" * 904, True)]),
        ]
        for data, chunks in cases:
            with self.subTest(data=data[:8], length=len(data)):
                pid = self.launched(sys.executable, "-c", "import os; os.write(1, %r)" % data)
                self.assertEqual(self.wait_output(pid), chunks)

    def test_silent_program_sends_one_empty_end_of_stream(self):
        pid = self.launched("/bin/true")
        self.assertEqual(self.wait_output(pid), [(b"", True)])
        self.assertEqual(value_of(self.wait_exit(pid), "MERXD_CMD_SIGCHLD_STATUS"), "0")

    def test_program_that_does_not_exist(self):
        sleeper = self.launched("/bin/sleep", "30", he_pid=9)
        sleeper_dir = os.path.join(self.daemon.base, "root-2-9", "1-%d" % sleeper)
        pid = self.launched("/nonexistent/program")
        received = self.reports.wait_for(lambda r: exit_reports(r, pid))
        names = [ds[0].name for ds in received]
        failure = [ds for ds in received if ds[0].name == "MERXD_CMD_DML_STATUS"]
        self.assertEqual(len(failure), 1)
        self.assertLess(names.index("MERXD_CMD_DML_STATUS"), names.index("MERXD_CMD_SIGCHLD"))
        self.assertEqual([(v.name, v.data) for v in failure[0]], [
            ("MERXD_CMD_DML_STATUS", b""), ("MERXD_HE_DEID", b"2\0"), ("MERXD_HE_PID", b"3\0"),
            ("MERXD_AE_DEID", b"1\0"), ("MERXD_AE_PID", b"%d\0" % pid), ("MERXD_CMD_DML_STATUS_CODE", b"2\0"),
            ("MERXD_CMD_DML_STATUS_LAUNCH_FAILURE", b"")])
        self.assertEqual(value_of(exit_reports(received, pid)[0], "MERXD_CMD_SIGCHLD_STATUS"), "0")
        self.assertTrue(os.path.isdir(sleeper_dir))
        self.assertIsNone(self.daemon.proc.poll())
        self.assertRegex(self.daemon.log(),
                         r"\(E\) \[\d+\] SocketSrv\texec /nonexistent/program failed: No such file or directory\n")

    def test_state_document_shows_an_ended_program_until_its_exit_command(self):
        pid = self.launched("/bin/sh", "-c", "exit 1", ae_deid=0xab, he_deid=0xfffffffe, he_pid=77)
        self.wait_exit(pid)
        dump = [gds.var("MERXD_CMD_DEBUG", "2")]
        xml = self.client.request(dump)[1].text
        self.assertIn("<AeProcessTable >\n<AeProcess heDeid='0xfffffffe' hePid='77' aeDeid='0x000000ab' aePid='%d' "
                      "status='3' exitCode='256' handle='0' />\n</AeProcessTable >\n" % pid, xml)
        forget = exit_request(he_deid=0xfffffffe, he_pid=77, user=pwd.getpwuid(os.getuid()).pw_name)
        self.assertEqual(reply_of(self.client.request(forget)), (0, 0))
        self.assertIn("<AeProcessTable >\n</AeProcessTable >\n", self.client.request(dump)[1].text)

    def test_shutdown_gives_back_the_working_directories_still_held(self):
        running = self.launched("/bin/sleep", "30", he_pid=7)
        self.addCleanup(_kill_group, running)
        ended = self.launched("/bin/true", he_pid=8)
        self.wait_exit(ended)
        held = [os.path.join(self.daemon.base, "root-2-%d" % he_pid, "1-%d" % pid)
                for he_pid, pid in ((7, running), (8, ended))]
        for path in held:
            self.assertTrue(os.path.isdir(path), path)
        self.daemon.signal(signal.SIGTERM)
        self.assertEqual(self.daemon.proc.wait(30), 0)
        for path in held:
            self.assertFalse(os.path.exists(path), path)
        os.kill(running, 0)  # the shutdown does not stop what it launched

    def test_missing_parameters(self):
        cases = [
            ([gds.var("MERXD_CMD_EXEC", "")], "exec: missing program name"),
            ([gds.var("MERXD_CMD_EXEC", "/bin/true")], "exec: missing ae_deid"),
            ([gds.var("MERXD_CMD_EXEC", "/bin/true"), gds.var("MERXD_AE_DEID", 1)], "exec: missing he_deid"),
            (launch_request("/bin/true", he_port=0), "exec: missing hmerxd ip address"),
            (launch_request("/bin/true", he_ip=None, he_port=5), "exec: missing hmerxd ip address"),
        ]
        for request, line in cases:
            with self.subTest(line=line):
                self.assertEqual(reply_of(self.client.request(request)), (-1, -34966))
                self.daemon.wait_log(line)
        self.assertEqual(reply_of(self.launch("/bin/true", he_port=None)), (-1, 22))
        self.daemon.wait_log("StdoutMon invalid ip port")

    def test_output_host_must_be_the_requester_or_allowed(self):
        self.assertEqual(reply_of(self.launch("/bin/true", he_ip="10.1.2.3")), (-1, 13))

    def test_numa_nodes(self):
        pid = self.launched("/usr/bin/env", ae_deid=NUMA_NODE_0)
        out = b"".join(c for c, _ in self.wait_output(pid)).decode()
        self.assertIn("MERX_HYBRID_INTERNAL_NUMA_NODE=0\n", out)

    @unittest.skipIf(os.environ.get("NORDA_RUNNER"),
                     "under the runner (qemu-user has no memory-policy calls) libnuma finds no NUMA support")
    def test_node_past_the_last_is_refused(self):
        self.assertEqual(reply_of(self.launch("/bin/true", ae_deid=0x00010200)), (-1, -34992))
        self.daemon.wait_log("exec: get_affinity(0x00010200) node=1 exceeds numa_max_node=0")

    def test_program_sees_only_three_descriptors(self):
        pid = self.launched("/bin/sh", "-c", "ls /proc/$$/fd")
        self.assertEqual(b"".join(c for c, _ in self.wait_output(pid)), b"0\n1\n2\n")

    @unittest.skipUnless(os.getuid() == 0 and _has_user("nobody"), "switching users needs root and a nobody")
    def test_launch_as_nobody(self):
        entry = pwd.getpwnam("nobody")
        pid = self.launched("/usr/bin/id", "-u", user="nobody")
        self.assertEqual(b"".join(c for c, _ in self.wait_output(pid)), b"%d\n" % entry.pw_uid)
        pid = self.launched("/usr/bin/id", "-G", user="nobody")
        groups = sorted(int(g) for g in b"".join(c for c, _ in self.wait_output(pid)).split())
        self.assertEqual(groups, sorted(set(os.getgrouplist("nobody", entry.pw_gid))))
        self.assertNotIn(0, groups)
        pid = self.launched("/usr/bin/id", user="nobody")
        out = b"".join(c for c, _ in self.wait_output(pid)).decode()
        if entry.pw_uid == 65534 and entry.pw_gid == 65534:
            self.assertRegex(out, r"^uid=65534\([^)]*\) gid=65534\([^)]*\) groups=65534\([^)]*\)\n$")
        self.assertEqual(os.stat(os.path.join(self.daemon.base, "nobody-2-3")).st_uid, 0)

    @unittest.skipUnless(os.getuid() == 0, "user look-ups happen only as root")
    def test_unknown_user(self):
        self.assertEqual(reply_of(self.launch("/bin/true", user="no-such-user-x")), (-1, 2))
        self.daemon.wait_log("exec: invalid username")

    def test_user_name_that_is_no_path_component(self):
        # As root the user database refuses it first; otherwise the directory rules do.
        expected = 2 if os.getuid() == 0 else 22
        self.assertEqual(reply_of(self.launch("/bin/true", user="../x")), (-1, expected))
        self.assertEqual(os.listdir(self.daemon.base), [])

    def test_twenty_programs_at_once(self):
        pids = {}
        errors = []

        def one(code):
            try:
                with CommandClient(self.daemon.port) as c:
                    reply = c.request(launch_request("/bin/sh", "-c", "exit %d" % code, he_port=self.output.port,
                                                     he_pid=100 + code))
                    pids[code] = int(value_of(reply, "MERXD_AE_PID"))
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(e)
        threads = [threading.Thread(target=one, args=(code,)) for code in range(20)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(scaled(60))
        self.assertEqual(errors, [])

        def reported(received):
            return [int(value_of(ds, "MERXD_AE_PID")) for ds in exit_reports(received)]
        try:
            self.reports.wait_for(lambda r: set(pids.values()) <= set(reported(r)), scaled(60))
        except TimeoutError:
            unreported = set(pids.values()) - set(reported([ds for _, ds in self.reports.received]))
            self.fail("no exit report of " + "; ".join(_what_became_of(pid) for pid in sorted(unreported)))
        daemon_pid = self.daemon.pid

        def settled():
            children = [p for p in os.listdir("/proc") if p.isdigit() and _parent(p) == daemon_pid]
            pipes = [f for f in fd_targets(daemon_pid) if f.startswith("pipe:")]
            return not children and not pipes
        wait_until(settled, scaled(30))
        received = [ds for _, ds in self.reports.received]
        self.assertEqual(sorted(reported(received)), sorted(pids.values()), "each program is reported once")
        statuses = {int(value_of(ds, "MERXD_AE_PID")): int(value_of(ds, "MERXD_CMD_SIGCHLD_STATUS"))
                    for ds in exit_reports(received)}
        self.assertEqual(statuses, {pids[code]: code << 8 for code in range(20)})


def _what_became_of(pid):
    """A launched program without an exit report: gone, a zombie, or still running, and then which
    program (a child that never reached its exec still runs the daemon's own binary, or its emulator)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        exe = os.readlink("/proc/%d/exe" % pid) if state != "Z" else ""
    except (FileNotFoundError, ProcessLookupError):
        return "%d (gone)" % pid
    return "%d (state %s%s)" % (pid, state, ", running " + exe if exe else "")


def _parent(pid):
    try:
        with open("/proc/%s/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return None


def _can_make_pid_namespaces():
    return os.getuid() == 0 and shutil.which("unshare") is not None and shutil.which("nsenter") is not None


@unittest.skipUnless(_can_make_pid_namespaces(), "a pid namespace of the daemon's own needs root and util-linux")
class PidHandedOutAgain(LaunchTest):
    """The daemon runs in a pid namespace of its own, where nothing else takes pids: the test hands the
    pid of an ended program, whose record stays until an exit command, to the next launch."""
    PID = 1000  # far above what the daemon and its threads take by themselves

    def setUp(self):
        self.reports = Listener()
        self.addCleanup(self.reports.close)
        self.output = Listener()
        self.addCleanup(self.output.close)
        self.daemon = Amerxd(hmerxd_port=self.reports.port, prefix=["unshare", "--pid", "--fork", "--kill-child", "--"])
        self.addCleanup(self.daemon.cleanup)
        self.daemon.start()
        self.client = CommandClient(self.daemon.port)
        self.addCleanup(self.client.close)

    def thread_pids(self):
        """The daemon's threads, numbered as in its namespace."""
        pids = set()
        for tid in os.listdir("/proc/%d/task" % self.daemon.pid):
            try:
                with open("/proc/%d/task/%s/status" % (self.daemon.pid, tid)) as f:
                    pids.add(int(re.search(r"^NSpid:.*\s(\d+)$", f.read(), re.M).group(1)))
            except FileNotFoundError:
                pass
        return pids

    def launched_as(self, pid, program, *args, **kw):
        """Launches with the given pid: a launch starts its two output threads, then forks."""
        wait_until(lambda: not {pid - 2, pid - 1} & self.thread_pids())
        subprocess.run(["nsenter", "--target", str(self.daemon.pid), "--pid", "--", "/bin/sh", "-c",
                        "echo %d > /proc/sys/kernel/ns_last_pid" % (pid - 3)], check=True)
        self.assertEqual(self.launched(program, *args, **kw), pid, "the pid was not handed out as planned")

    def test_reports_and_terminates_the_program_that_has_the_pid_now(self):
        pid = self.PID
        self.launched_as(pid, "/bin/true", he_pid=1)
        self.wait_exit(pid)
        terminate = [gds.var("MERXD_CMD_TERMINATE", "x"), gds.var("MERXD_AE_PID", pid), gds.var("MERXD_AE_DEID", 1),
                     gds.var("MERXD_CMD_TERMINATE_TIMEOUT", 5)]
        cases = [  # (program, terminated by the host, raw wait status in the report)
            (("/bin/sh", "-c", "exit 5"), False, 5 << 8),
            (("/bin/sleep", "60"), True, signal.SIGTERM),
        ]
        for n, (program, terminated, status) in enumerate(cases):
            with self.subTest(program=program):
                self.launched_as(pid, *program, he_pid=10 + n)
                if terminated:
                    self.assertEqual(reply_of(self.client.request(terminate)), (0, 0))
                received = self.reports.wait_for(lambda r: len(exit_reports(r, pid)) == n + 2)
                report = exit_reports(received, pid)[-1]
                self.assertEqual((value_of(report, "MERXD_HE_PID"), value_of(report, "MERXD_CMD_SIGCHLD_STATUS")),
                                 (str(10 + n), str(status)))
        xml = self.client.request([gds.var("MERXD_CMD_DEBUG", "2")])[1].text
        self.assertEqual(xml.count("aePid='%d' status='3'" % pid), 3, xml)


class DaemonModeLaunch(unittest.TestCase):
    def test_failing_child_leaves_the_pid_file(self):
        reports, output = Listener(), Listener()
        self.addCleanup(reports.close)
        self.addCleanup(output.close)
        d = Amerxd(hmerxd_port=reports.port, daemon_mode=True)
        self.addCleanup(d.cleanup)
        d.start_detached()
        d.wait_listening()
        with CommandClient(d.port) as c:
            reply = c.request(launch_request("/nonexistent/program", he_port=output.port))
            pid = int(value_of(reply, "MERXD_AE_PID"))
            reports.wait_for(lambda r: exit_reports(r, pid))
        self.assertTrue(os.path.exists(d.pid_path))
        daemon_pid = d.pid
        os.kill(daemon_pid, 15)
        wait_until(lambda: not os.path.exists(d.pid_path), 30)


class FourNodes(LaunchTest):
    """A preload library makes libnuma report four nodes, node n being CPU n."""

    def setUp(self):
        bindir = os.environ.get("NORDA_BIN_DIR", "")
        self.preload = os.path.join(bindir, "libamerxd_fake_numa.so")
        if not os.path.exists(self.preload):
            self.skipTest("preload library not built")
        if built_with_sanitizers():
            self.skipTest("the sanitizer runtime must come first in the preload list")
        super().setUp()

    def test_program_runs_on_the_node_cpus(self):
        self.daemon.stop()
        self.daemon.start(env=dict(os.environ, LD_PRELOAD=self.preload))
        self.client = CommandClient(self.daemon.port)
        self.addCleanup(self.client.close)
        for node in (0, 2, 3):
            with self.subTest(node=node):
                pid = self.launched("/bin/grep", "-e", "Cpus_allowed_list", "-e", "NUMA_NODE",
                                    "/proc/self/status", "/proc/self/environ", ae_deid=0x00010000 | (node + 1) << 8)
                out = b"".join(c for c, _ in self.wait_output(pid)).decode()
                self.assertIn("Cpus_allowed_list:\t%d\n" % node, out)
        self.assertEqual(reply_of(self.launch("/bin/true", ae_deid=0x00010500)), (-1, -34992))
        self.daemon.wait_log("exec: get_affinity(0x00010500) node=4 exceeds numa_max_node=3")


class Refusal(LaunchTest):
    # The host refuses the second chunk of standard output.
    def setUp(self):
        self.count = 0
        lock = threading.Lock()

        def mode(ds):
            with lock:
                if ds[0].name == "MERXD_CMD_STDOUT" and not gds.find(ds, "MERXD_STDIO_EOF"):
                    self.count += 1
                    if self.count >= 2:
                        return ("fail", 5)
            return "success"
        self.output_mode = mode
        super().setUp()

    def test_refused_chunk_ends_forwarding_and_program_dies_by_sigpipe(self):
        pid = self.launched("/bin/sh", "-c", "while :; do echo line; done")
        report = self.wait_exit(pid)
        self.assertEqual(value_of(report, "MERXD_CMD_SIGCHLD_STATUS"), "13")
        chunks = self.wait_output(pid)
        self.assertEqual(chunks[:2], [(b"line\n", False), (b"line\n", False)])
        self.assertEqual(chunks[2:], [(b"", True)])


class HostClosesAfterEachReport(LaunchTest):
    def setUp(self):
        self.report_mode = lambda ds: "success-close"
        super().setUp()

    def test_each_report_goes_on_a_new_connection_without_a_failed_attempt(self):
        for n in range(3):
            self.wait_exit(self.launched("/bin/true"))
            self.reports.wait_for(lambda r: self.reports.closed == n + 1)
        connections = [number for number, ds in self.reports.received if ds[0].name == "MERXD_CMD_SIGCHLD"]
        self.assertEqual(connections, [1, 2, 3])
        self.assertNotIn("send_sigchld failed", self.daemon.log())


class ChildSetUp(unittest.TestCase):
    """What the child does before exec, one daemon per case (its settings and limits differ)."""

    def start(self, settings, core_limits=None):
        output = Listener()
        self.addCleanup(output.close)
        reports = Listener()
        self.addCleanup(reports.close)
        d = Amerxd(settings=settings, hmerxd_port=reports.port, loglevel="debug")
        self.addCleanup(d.cleanup)
        d.start(preexec_fn=(lambda: resource.setrlimit(resource.RLIMIT_CORE, core_limits)) if core_limits else None)
        client = CommandClient(d.port)
        self.addCleanup(client.close)
        return d, client, output

    @staticmethod
    def core_limits(limits_text):
        """(soft, hard) from the text of /proc/<pid>/limits, -1 for unlimited."""
        fields = [line.split()[4:6] for line in limits_text.splitlines() if line.startswith("Max core file size")][0]
        return tuple(-1 if v == "unlimited" else int(v) for v in fields)

    def test_core_size_limit(self):
        unlimited = 2 ** 64 - 1
        cases = [  # (setting, daemon's limits, child's soft limit or None for the daemon's own)
            ("0", (1024, 8192), None),
            ("-1", (1024, 8192), 8192),
            ("4096", (1024, 8192), 4096),
            ("100000", (1024, 8192), 8192),
        ]
        if resource.getrlimit(resource.RLIMIT_CORE)[1] == resource.RLIM_INFINITY:
            cases += [("-1", (0, resource.RLIM_INFINITY), -1), ("100000", (0, resource.RLIM_INFINITY), 100000)]
        for setting, limits, soft in cases:
            with self.subTest(setting=setting, limits=limits):
                d, client, output = self.start({"child_rlimit_core": setting}, limits)
                reply = client.request(launch_request("/bin/cat", "/proc/self/limits", he_port=output.port))
                pid = int(value_of(reply, "MERXD_AE_PID"))
                output.wait_end(pid)
                text = b"".join(c for c, _ in output_chunks([ds for _, ds in output.received], pid)).decode()
                child = self.core_limits(text)
                hard = limits[1]
                if soft is None:
                    with open("/proc/%d/limits" % d.pid) as f:
                        self.assertEqual(child, self.core_limits(f.read()))
                    self.assertNotIn("core dump size set", d.log())
                    continue
                self.assertEqual(child, (soft, hard))
                shown = [unlimited if v == -1 else v for v in (soft, hard)]
                d.wait_log("exec: core dump size set.  CHILD_RLMIT_CORE=%s rlim_cur=%d rlim_max=%d\n"
                           % (setting, shown[0], shown[1]))

    def test_traces_of_the_directory_steps(self):
        d, client, output = self.start({})
        reply = client.request(launch_request("/bin/true", he_port=output.port))
        pid = int(value_of(reply, "MERXD_AE_PID"))
        cwd = os.path.join(d.base, "root-2-3", "1-%d" % pid)
        d.wait_log("\tchdir(%s successful\n" % cwd)
        if os.getuid() == 0:
            d.wait_log("\tchown_directory(%s,0,0) successful\n" % cwd)


class LaunchFailureReport(unittest.TestCase):
    """A child whose exec fails reports to the host daemon; what it does when that goes wrong."""

    def test_host_daemon_unreachable_or_refusing(self):
        refusing = Listener(mode=lambda ds: ("fail", 5))
        self.addCleanup(refusing.close)
        unreachable = RefusedPort()
        self.addCleanup(unreachable.close)
        cases = [  # (hmerxd_port, the child's line, the child's exit status)
            (str(unreachable.port), r"\(C\) \[\d+\] SocketSrv\texec dml_status: Socket error: Connection refused\n", 1),
            ("0", r"\(C\) \[\d+\] SocketSrv\texec dml_status: Socket error: invalid ip port\n", 1),
            (str(refusing.port), r"\(E\) \[\d+\] SocketSrv\texec: send_launch_failure failed, errcode=5\n", 0),
        ]
        for port, line, status in cases:
            with self.subTest(line=line):
                output = Listener()
                self.addCleanup(output.close)
                d = Amerxd(settings={"hmerxd_port": port})
                self.addCleanup(d.cleanup)
                d.start()
                with CommandClient(d.port) as client:
                    reply = client.request(launch_request("/nonexistent/program", he_port=output.port))
                pid = int(value_of(reply, "MERXD_AE_PID"))
                d.wait_log("process %d terminated due to exit(%d)" % (pid, status))
                self.assertRegex(d.log(), line)


    def test_zero_time_out_waits_for_a_slow_host_daemon(self):
        def slow(ds):
            time.sleep(0.3)
            return "success"
        reports = Listener(mode=slow)
        self.addCleanup(reports.close)
        output = Listener()
        self.addCleanup(output.close)
        d = Amerxd(settings={"merxd_receive_timeout": "0"}, hmerxd_port=reports.port)
        self.addCleanup(d.cleanup)
        d.start()
        with CommandClient(d.port) as client:
            reply = client.request(launch_request("/nonexistent/program", he_port=output.port))
        pid = int(value_of(reply, "MERXD_AE_PID"))
        d.wait_log("process %d terminated due to exit(0)" % pid)
        self.assertNotIn("send_launch_failure failed", d.log())


class CoreDump(LaunchTest):
    settings = {"child_rlimit_core": "-1"}

    def test_crash_with_core_dump(self):
        import resource
        if resource.getrlimit(resource.RLIMIT_CORE)[1] == 0:
            self.skipTest("core dumps are disabled here")
        with open("/proc/sys/kernel/core_pattern") as f:
            pattern = f.read()
            if pattern.startswith("|") or "/" in pattern:
                self.skipTest("cores do not go to the working directory here")
        pid = self.launched("/bin/sh", "-c", "kill -SEGV $$")
        self.assertEqual(int(value_of(self.wait_exit(pid), "MERXD_CMD_SIGCHLD_STATUS")) & 0xff, 0x80 | 11)
        self.daemon.wait_log("process %d terminated due to signal(11) with core dump" % pid)


if __name__ == "__main__":
    unittest.main()
