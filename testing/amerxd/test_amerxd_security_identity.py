"""amerxd end to end, as a hostile local user would try it: a peer on this machine acts only as its own
user; a launched program gets nothing of the daemon's but descriptors 0-2, and none of its groups; a
transfer's archive comes only from the requesting host."""
import errno
import fcntl
import os
import pwd
import re
import subprocess
import sys
import termios
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TESTING = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, TESTING)
from amerxd_peer import Listener, TransferServer, connect, exit_request, launch_request, output_chunks, \
    stream_complete, value_of  # noqa: E402
from daemon_fixture import Amerxd, wait_until  # noqa: E402
from hostpeer import gds  # noqa: E402
from programs import scaled  # noqa: E402
from test_amerxd_control import FILES, terminate, xfer_request  # noqa: E402
from test_amerxd_launch import _has_user, reply_of  # noqa: E402

AS_ROOT = os.getuid() == 0 and _has_user("nobody")
NEEDS_ROOT = "acting as other users needs root and a nobody"

# The system's interpreter for clients run as other users, who may not reach the suite's own.
CLIENT_PYTHON = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable
# Run as another user: one request on a new connection, its reply written out.
CLIENT = """
import socket, sys
from hostpeer import gds
sock = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=120)
gds.send(sock, gds.decode(sys.stdin.buffer.read())[0])
reply = gds.receive(sock)
sys.stdout.buffer.write(gds.encode(reply) if reply is not None else b"")
"""


def request_as(user, port, datastream):
    """The reply to `datastream`, sent from a client process running as `user` (a pwd entry) alone,
    without any supplementary group."""
    env = {"PYTHONPATH": TESTING, "PYTHONDONTWRITEBYTECODE": "1", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    done = subprocess.run([CLIENT_PYTHON, "-c", CLIENT, str(port)], input=gds.encode(datastream),
                          capture_output=True, user=user.pw_uid, group=user.pw_gid, extra_groups=[], env=env,
                          cwd="/", timeout=scaled(120))
    if done.returncode != 0 or not done.stdout:
        raise AssertionError("client as %s failed (%s): %s" % (user.pw_name, done.returncode, done.stderr.decode()))
    return gds.decode(done.stdout)[0]


def another_user():
    """A user that is neither root nor nobody."""
    nobody = pwd.getpwnam("nobody").pw_uid
    return next(u for u in pwd.getpwall() if u.pw_uid not in (0, nobody))


def with_he_ip(datastream, address):
    return [gds.var("MERXD_HE_IP", address) if v.name == "MERXD_HE_IP" else v for v in datastream]


def output_of(listener, pid):
    received = listener.wait_for(lambda r: stream_complete(r, pid))
    return b"".join(c for c, _ in output_chunks(received, pid))


def refusal_line(user, who):
    return "invalid username %s: refused to %s" % (user, who)


class SecurityTest(unittest.TestCase):
    settings = None

    def setUp(self):
        self.reports = Listener()
        self.addCleanup(self.reports.close)
        self.output = Listener()
        self.addCleanup(self.output.close)
        self.daemon = Amerxd(settings=self.settings, hmerxd_port=self.reports.port)
        self.addCleanup(self.daemon.cleanup)

    def transfer_server(self, host="127.0.0.1"):
        server = TransferServer(FILES, host=host)
        self.addCleanup(server.close)
        return server

    def launched_output(self, reply):
        self.assertEqual(reply_of(reply), (0, 0), reply)
        return output_of(self.output, int(value_of(reply, "MERXD_AE_PID")))


@unittest.skipUnless(AS_ROOT, NEEDS_ROOT)
class LocalPeerActsOnlyAsItself(SecurityTest):
    def setUp(self):
        super().setUp()
        self.daemon.start()
        self.nobody = pwd.getpwnam("nobody")
        self.other = another_user()

    def test_launch(self):
        nobody, other = self.nobody, self.other
        cases = [  # (client's user, requested user or None, allowed)
            (nobody, None, False),
            (nobody, "root", False),
            (nobody, other.pw_name, False),
            (other, "nobody", False),
            (nobody, "nobody", True),
            (other, other.pw_name, True),
        ]
        for he_pid, (client, user, allowed) in enumerate(cases, start=10):
            with self.subTest(client=client.pw_name, user=user):
                request = launch_request("/usr/bin/id", "-u", he_port=self.output.port, he_pid=he_pid, user=user)
                reply = request_as(client, self.daemon.port, request)
                if allowed:
                    self.assertEqual(self.launched_output(reply), b"%d\n" % client.pw_uid)
                    continue
                self.assertEqual(reply_of(reply), (-1, errno.EPERM))
                self.daemon.wait_log("exec: " + refusal_line(user or "root", "local peer uid %d" % client.pw_uid))
                # Refused before anything was made for it.
                self.assertFalse(os.path.exists(os.path.join(self.daemon.base, "%s-2-%d" % (user or "root", he_pid))))

    def test_transfer(self):
        nobody, other = self.nobody, self.other
        cases = [  # (client's user, requested user or None, allowed)
            (nobody, None, False),
            (nobody, "root", False),
            (nobody, other.pw_name, False),
            (nobody, "nobody", True),
        ]
        for he_pid, (client, user, allowed) in enumerate(cases, start=10):
            with self.subTest(client=client.pw_name, user=user):
                server = self.transfer_server()
                reply = request_as(client, self.daemon.port, xfer_request(server.port, user=user, he_pid=he_pid))
                host_dir = os.path.join(self.daemon.base, "%s-2-%d" % (user or "root", he_pid))
                if allowed:
                    self.assertEqual(reply_of(reply), (0, 0))
                    path = os.path.join(host_dir, "1-H_%s" % value_of(reply, "MERXD_CWD_HANDLE"), "a")
                    self.assertEqual(os.stat(path).st_uid, client.pw_uid)
                    continue
                self.assertEqual(reply_of(reply), (-1, errno.EPERM))
                self.daemon.wait_log("xfer: " + refusal_line(user or "root", "local peer uid %d" % client.pw_uid))
                self.assertFalse(os.path.exists(host_dir))
                self.assertEqual(server.commands, [])


@unittest.skipUnless(AS_ROOT, NEEDS_ROOT)
class LocalPeerStopsAndForgetsOnlyItsOwn(SecurityTest):
    """Terminate and exit act on programs and directories that run as some user: a local peer that is not
    root acts only on its own."""

    def setUp(self):
        super().setUp()
        self.daemon.start()
        self.nobody = pwd.getpwnam("nobody")

    def launch(self, client, program, *args, **kw):
        """The pid of a program launched by `client` (None: this test, as root)."""
        request = launch_request(program, *args, he_port=self.output.port, **kw)
        reply = request_as(client, self.daemon.port, request) if client else gds_request(self.daemon.port, request)
        self.assertEqual(reply_of(reply), (0, 0), reply)
        return int(value_of(reply, "MERXD_AE_PID"))

    def test_terminate(self):
        roots = self.launch(None, "/bin/sleep", "60")
        own = self.launch(self.nobody, "/bin/sleep", "60", user="nobody", he_pid=4)
        self.assertEqual(reply_of(request_as(self.nobody, self.daemon.port, terminate(roots, 1))), (-1, errno.EPERM))
        self.daemon.wait_log("terminate: findAeProcess(0x00000001,%d) refused to local peer uid %d"
                             % (roots, self.nobody.pw_uid))
        self.assertEqual(reply_of(request_as(self.nobody, self.daemon.port, terminate(own, 1))), (0, 0))
        wait_until(lambda: "process %d terminated due to signal(15)" % own in self.daemon.log(), scaled(30))
        os.kill(roots, 0)  # still running

    def test_exit(self):
        self.launch(None, "/bin/true", he_pid=20)
        self.launch(self.nobody, "/bin/true", user="nobody", he_pid=21)
        server = TransferServer(FILES)
        self.addCleanup(server.close)
        self.assertEqual(reply_of(gds_request(self.daemon.port, xfer_request(server.port, he_pid=30))), (0, 0))
        roots_dir = os.path.join(self.daemon.base, "root-2-20")
        roots_files = os.path.join(self.daemon.base, "root-2-30")  # a transfer's: no record guards it
        own_dir = os.path.join(self.daemon.base, "nobody-2-21")
        cases = [  # (host pid, user named, reply, directory that must stay or go)
            (30, "root", (-1, errno.EPERM), roots_files, True),
            (20, "root", (-1, errno.EPERM), roots_dir, True),
            (20, "nobody", (-1, errno.EPERM), roots_dir, True),  # its records run as root
            (21, "nobody", (0, 0), own_dir, False),
        ]
        for he_pid, user, expected, directory, stays in cases:
            with self.subTest(he_pid=he_pid, user=user):
                reply = request_as(self.nobody, self.daemon.port, exit_request(he_pid=he_pid, user=user))
                self.assertEqual(reply_of(reply), expected)
                self.assertEqual(os.path.isdir(directory), stays)
        self.daemon.wait_log("exit: " + refusal_line("root", "local peer uid %d" % self.nobody.pw_uid))
        self.daemon.wait_log("exit: host process 0x00000002/20 has programs of uid 0: refused to local peer uid %d"
                             % self.nobody.pw_uid)


class DaemonOnATerminal(SecurityTest):
    """The daemon started in the foreground from a terminal: the terminal is its standard input and its
    controlling terminal. A program it launches must not read it, write on it, nor open it again."""

    # Descriptor 0, the descriptors held, and whether /dev/tty can be opened.
    PROBE = "readlink /proc/$$/fd/0; ls /proc/$$/fd; if (: </dev/tty) 2>/dev/null; then echo tty; else echo no-tty; fi"

    def setUp(self):
        super().setUp()
        terminal, self.terminal_name = self.open_terminal()
        script = os.path.join(self.daemon.dir, "probe.sh")
        with open(script, "w") as f:
            # The shell keeps the script open; the one it execs holds only what the extractor was given.
            f.write("exec /bin/sh -c '%s'\n" % self.PROBE.split("; ", 1)[1])
        self.daemon.settings["ae_tar_command"] = "/bin/sh " + script
        self.daemon.write_config(self.daemon.settings)

        def take_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        self.daemon.start(stdin=terminal, preexec_fn=take_terminal)
        os.close(terminal)

    def open_terminal(self):
        controller, terminal = os.openpty()
        # Closed after the daemon: its hang-up would reach the daemon as SIGHUP.
        self.addCleanup(os.close, controller)
        return terminal, os.ttyname(terminal)

    def test_daemon_holds_the_terminal(self):
        self.assertEqual(os.readlink("/proc/%d/fd/0" % self.daemon.pid), self.terminal_name)
        with open("/proc/%d/stat" % self.daemon.pid) as f:
            tty_nr = int(f.read().rsplit(")", 1)[1].split()[4])
        self.assertEqual(tty_nr, os.stat(self.terminal_name).st_rdev)

    def test_launched_program_reads_dev_null_and_has_no_terminal(self):
        reply = gds_request(self.daemon.port, launch_request("/bin/sh", "-c", self.PROBE, he_port=self.output.port))
        self.assertEqual(self.launched_output(reply), b"/dev/null\n0\n1\n2\nno-tty\n")

    def test_transfer_extractor_has_no_terminal(self):
        server = self.transfer_server()
        self.assertEqual(reply_of(gds_request(self.daemon.port, xfer_request(server.port))), (0, 0))
        lines = re.findall(r"\txfer: extractor: (.*)\n", self.daemon.log())
        self.assertEqual(lines, ["0", "1", "2", "no-tty"])


def gds_request(port, datastream):
    sock = connect(port)
    try:
        gds.send(sock, datastream)
        return gds.receive(sock)
    finally:
        sock.close()


@unittest.skipUnless(AS_ROOT, NEEDS_ROOT)
class DaemonWithGroups(SecurityTest):
    """The daemon holds supplementary groups (root's among them) that a program run as another user must
    lose, the extractor of a transfer as well."""

    GROUPS = [0, 4242]

    def setUp(self):
        super().setUp()
        self.daemon.settings["ae_tar_command"] = "/usr/bin/id -G"
        self.daemon.write_config(self.daemon.settings)
        self.daemon.start(preexec_fn=lambda: os.setgroups(self.GROUPS))
        with open("/proc/%d/status" % self.daemon.pid) as f:
            held = re.search(r"^Groups:\t(.*)$", f.read(), re.M).group(1).split()
        self.assertEqual(sorted(int(g) for g in held), self.GROUPS)
        nobody = pwd.getpwnam("nobody")
        self.nobody_groups = sorted(set(os.getgrouplist("nobody", nobody.pw_gid)))

    def test_launched_program_has_only_the_users_groups(self):
        request = launch_request("/usr/bin/id", "-G", he_port=self.output.port, user="nobody")
        out = self.launched_output(gds_request(self.daemon.port, request))
        self.assertEqual(sorted(int(g) for g in out.split()), self.nobody_groups)

    def test_extractor_has_only_the_users_groups(self):
        server = self.transfer_server()
        self.assertEqual(reply_of(gds_request(self.daemon.port, xfer_request(server.port, user="nobody"))), (0, 0))
        lines = re.findall(r"\txfer: extractor: (.*)\n", self.daemon.log())
        self.assertEqual([sorted(int(g) for g in line.split()) for line in lines], [self.nobody_groups])


class TransferFromAnotherHost(SecurityTest):
    """A transfer's archive comes from the host that asks, or from one the allowed hosts list: a request
    may not name a third address, here one on loopback that is not listed."""

    settings = {"amerxd_allowed_hosts": "127.0.0.1"}

    def test_transfer_naming_an_unlisted_address_is_refused(self):
        self.daemon.start()
        cases = [  # (address the request names, reply)
            ("127.0.0.2", (-1, errno.EACCES)),
            ("127.0.0.1", (0, 0)),
        ]
        for address, expected in cases:
            with self.subTest(address=address):
                server = self.transfer_server(address)
                request = with_he_ip(xfer_request(server.port), address)
                self.assertEqual(reply_of(gds_request(self.daemon.port, request)), expected)
                self.assertEqual(len(server.commands), 1 if expected == (0, 0) else 0)
        self.daemon.wait_log("xfer: host address 127.0.0.2 refused")


if __name__ == "__main__":
    unittest.main()
