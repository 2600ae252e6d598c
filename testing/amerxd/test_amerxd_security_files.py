"""amerxd end to end against a hostile local user: links and directories planted where the daemon opens files
by name (log, pid file, working-directory tree), names made by a launched program that reach the log, a
configuration that is not a file or holds an endless line, and transfer handles left behind by exits.
Another user is uid 65534; what is planted lies under the test's own directory (and in mount namespaces the
daemon alone sees)."""
import errno
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from amerxd_peer import CommandClient, Listener, TransferServer, exit_request, launch_request, value_of  # noqa: E402
from daemon_fixture import (LOG_LINE, Amerxd, built_with_address_sanitizer, built_with_thread_sanitizer,  # noqa: E402
                            memory_returning_env, run_amerxd, wait_until)
from hostpeer import gds  # noqa: E402
from programs import program_command, scaled  # noqa: E402

OTHER = 65534
SECRET = b"root only\n"
ROOT = os.geteuid() == 0
NEEDS_ROOT = "planting files of another user and mount namespaces need root"
CAN_UNSHARE = ROOT and shutil.which("unshare") is not None and shutil.which("mount") is not None


def reply_of(ds):
    return gds.return_code(ds), gds.errno_of(ds)


def secret_file(path):
    with open(path, "wb") as f:
        f.write(SECRET)
    os.chmod(path, 0o600)
    return path


def owned_dir(path, mode, uid=0):
    os.mkdir(path)
    os.chmod(path, mode)
    os.chown(path, uid, uid)
    return path


def planted_link(target, link, uid=OTHER):
    os.symlink(target, link)
    os.lchown(link, uid, uid)
    return link


def untouched(test, path):
    """The root-only file is as it was made: contents, owner and mode."""
    st = os.lstat(path)
    test.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (0, 0o600), path)
    with open(path, "rb") as f:
        test.assertEqual(f.read(), SECRET, path)


def xfer_request(port, user, he_deid=2, he_pid=3, ae_deid=1):
    ds = [gds.var("MERXD_CMD_XFER", "x"), gds.var("MERXD_AE_DEID", ae_deid), gds.var("MERXD_HE_DEID", he_deid),
          gds.var("MERXD_HE_PID", he_pid), gds.var("MERXD_USERNAME", user), gds.var("MERXD_HE_IP", "127.0.0.1"),
          gds.var("MERXD_HE_PORT", port)]
    return ds + [gds.var("MERXD_CMD_XFER_FILE", "a")]


class Scratch(unittest.TestCase):
    """A directory of the test's own (0755, root's) for what is planted beside the daemon."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="amerxd-planted-")
        os.chmod(self.dir, 0o755)
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *names):
        return os.path.join(self.dir, *names)


@unittest.skipUnless(ROOT, NEEDS_ROOT)
class LogByAPlantedName(Scratch):
    """--log names a file in a directory others may write. The daemon is given a configuration that does
    not exist, so that it ends (exit 1) right after opening its log: what it wrote shows where it went."""

    def start_with_log(self, log):
        done = run_amerxd("--daemon", "n", "--config", self.path("missing.conf"), "--log", log,
                          timeout=scaled(30))
        self.assertEqual(done.returncode, 1, done.stderr)
        return done.stderr.decode("utf-8", "replace")

    def test_links_are_followed_only_where_the_protected_symlinks_rule_would(self):
        # (directory mode, directory owner, link owner, followed)
        cases = [
            ("sticky, root's, link of another user", 0o1777, 0, OTHER, False),
            ("sticky, root's, link of root", 0o1777, 0, 0, True),
            ("sticky, the other user's, link of that user", 0o1777, OTHER, OTHER, True),
            ("world-writable but not sticky", 0o777, 0, OTHER, True),
        ]
        for number, (name, mode, dir_owner, link_owner, followed) in enumerate(cases):
            with self.subTest(name):
                shared = owned_dir(self.path("shared%d" % number), mode, dir_owner)
                target = secret_file(self.path("target%d" % number))
                log = planted_link(target, os.path.join(shared, "merxd.log"), link_owner)
                stderr = self.start_with_log(log)
                with open(target, "rb") as f:
                    written = f.read()
                if followed:
                    self.assertIn(b"Starting, pid: [", written)
                else:
                    self.assertEqual(written, SECRET)
                    self.assertIn("open log file %s: Permission denied" % log, stderr)

    def test_planted_directories_files_and_hard_links_are_refused(self):
        shared = owned_dir(self.path("shared"), 0o1777)
        elsewhere = owned_dir(self.path("elsewhere"), 0o700)
        target = secret_file(self.path("target"))
        theirs = self.path("shared", "theirs.log")
        with open(theirs, "wb") as f:
            f.write(SECRET)
        os.chmod(theirs, 0o600)
        os.chown(theirs, OTHER, OTHER)
        os.link(target, self.path("shared", "hard.log"))
        planted_link(elsewhere, self.path("shared", "sub"))
        cases = [
            ("a directory on the way is a link of another user", self.path("shared", "sub", "merxd.log")),
            ("a second name of a root-only file", self.path("shared", "hard.log")),
            ("a file of another user", theirs),
        ]
        for name, log in cases:
            with self.subTest(name):
                self.assertIn("open log file %s: Permission denied" % log, self.start_with_log(log))
        untouched(self, target)
        self.assertEqual(os.listdir(elsewhere), [])
        with open(theirs, "rb") as f:
            self.assertEqual(f.read(), SECRET)


@unittest.skipUnless(CAN_UNSHARE, NEEDS_ROOT)
class PidFileOnAFullFileSystem(Scratch):
    """Daemon mode with --pidfile in a sticky world-writable directory on a small file system filled up
    (a tmpfs in a mount namespace of the daemon's own): the pid cannot be put in place through a
    temporary, and the name is a link of another user to a root-only file."""

    def test_the_fallback_never_writes_through_the_link(self):
        shared = owned_dir(self.path("shared"), 0o755)  # becomes the tmpfs's mount point
        target = secret_file(self.path("target"))
        pid_path = os.path.join(shared, "amerxd.pid")
        script = ('set -e; mount -t tmpfs -o size=64k,mode=1777 tmpfs "$0"; ln -s "$1" "$0/amerxd.pid"; '
                  'chown -h %d:%d "$0/amerxd.pid"; dd if=/dev/zero of="$0/fill" bs=4k 2>/dev/null || true; '
                  'shift; exec "$@"' % (OTHER, OTHER))
        daemon = Amerxd(args=("--daemon", "y", "--pidfile", pid_path), loglevel="debug",
                        prefix=["unshare", "--mount", "--", "sh", "-c", script, shared, target])
        self.addCleanup(daemon.cleanup)
        daemon.start(wait=False)
        self.assertEqual(daemon.proc.wait(scaled(30)), 0, daemon.log())
        daemon.wait_log("Listening for client connections", scaled(30))
        pid = int(re.search(r"Starting, pid: \[(\d+)\]", daemon.log()).group(1))
        self.addCleanup(_end_process, pid)
        # The pid file is written before the listening line.
        untouched(self, target)
        self.assertEqual(os.listdir(shared), [], "the tmpfs is the daemon's alone")


def _end_process(pid):
    try:
        os.kill(pid, signal.SIGTERM)
        wait_until(lambda: not os.path.exists("/proc/%d" % pid), scaled(30))
    except ProcessLookupError:
        pass


@unittest.skipUnless(ROOT, NEEDS_ROOT)
class PlantedWorkingDirectories(Scratch):
    """"ae_cwd_prefix" is a sticky world-writable directory. With "ae_cwd_keep" the daemon keeps the base
    that another user made there, with the next working directory's name a link to a root-only file."""

    def setUp(self):
        super().setUp()
        self.prefix = owned_dir(self.path("scratch"), 0o1777)
        self.target = secret_file(self.path("target"))
        self.reports = Listener()
        self.addCleanup(self.reports.close)
        self.output = Listener()
        self.addCleanup(self.output.close)

    def start(self, keep=True):
        settings = {"ae_cwd_prefix": self.prefix}
        if keep:
            settings["ae_cwd_keep"] = "true"
        self.daemon = Amerxd(settings=settings, hmerxd_port=self.reports.port)
        self.addCleanup(self.daemon.cleanup)
        self.daemon.start()
        client = CommandClient(self.daemon.port)
        self.addCleanup(client.close)
        return client

    def plant(self, base):
        """The base as another user made it ("theirs": a directory of theirs, "link": a link of theirs to a
        directory of theirs, "link to root's": to an empty directory of root's), with a host directory
        "nobody-2-3" holding a link named like the first working directory."""
        base_path = os.path.join(self.prefix, "amerxd-tmp")
        if base == "link to root's":
            planted_link(owned_dir(self.path("roots"), 0o755), base_path)
            return
        made = owned_dir(base_path if base == "theirs" else self.path("theirs"), 0o755, OTHER)
        host = owned_dir(os.path.join(made, "nobody-2-3"), 0o755, OTHER)
        planted_link(self.target, os.path.join(host, "1-H_1"))
        if base == "link":
            planted_link(made, base_path)

    def test_launch_and_transfer_refuse_what_another_user_planted(self):
        transfer = TransferServer({"a": b"x"})
        self.addCleanup(transfer.close)
        requests = [
            ("launch", lambda: launch_request("/bin/true", user="nobody", he_port=self.output.port)),
            ("transfer", lambda: xfer_request(transfer.port, "nobody")),
        ]
        bases = [("theirs", errno.EACCES, "belongs to uid %d: refused" % OTHER),
                 ("link", errno.ELOOP, "is a symbolic link: refused"),
                 ("link to root's", errno.ELOOP, "is a symbolic link: refused")]
        for base, error, why in bases:
            for name, request in requests:
                with self.subTest(request=name, base=base):
                    for made in (self.prefix, self.path("theirs"), self.path("roots")):
                        shutil.rmtree(made, ignore_errors=True)
                    owned_dir(self.prefix, 0o1777)
                    self.plant(base)
                    client = self.start()
                    self.assertEqual(reply_of(client.request(request())), (-1, error))
                    untouched(self, self.target)
                    if base == "link to root's":
                        self.assertEqual(os.listdir(self.path("roots")), [])
                    log = self.daemon.log()
                    self.assertIn("ae_cwd_prefix %s is writable by other users" % self.prefix, log)
                    self.assertIn("working directory %s/amerxd-tmp %s" % (self.prefix, why), log)
                    self.daemon.stop()

    def test_start_up_removes_a_planted_base_without_following_it(self):
        self.plant("link")
        client = self.start(keep=False)
        self.assertFalse(os.path.islink(os.path.join(self.prefix, "amerxd-tmp")))
        self.assertTrue(os.path.islink(self.path("theirs", "nobody-2-3", "1-H_1")), "left where it was")
        reply = client.request(launch_request("/bin/true", user="nobody", he_port=self.output.port))
        self.assertEqual(reply_of(reply), (0, 0), reply)
        untouched(self, self.target)


def _mkdir_loop(path, uid, deadline):
    """In a child of the test, as `uid`: makes `path` again and again until the deadline."""
    pid = os.fork()
    if pid != 0:
        return pid
    try:
        os.setgroups([])
        os.setresgid(uid, uid, uid)
        os.setresuid(uid, uid, uid)
        while time.monotonic() < deadline:
            try:
                os.mkdir(path)
            except OSError:
                pass
    finally:
        os._exit(0)


@unittest.skipUnless(ROOT, NEEDS_ROOT)
class BaseMadeByAnotherUserDuringStartUp(Scratch):
    """Another user makes the base over and over while the daemon empties and makes it at start-up."""
    TRIES = 30

    def test_start_up_never_fails(self):
        prefix = owned_dir(self.path("scratch"), 0o1777)
        loop = _mkdir_loop(os.path.join(prefix, "amerxd-tmp"), OTHER, time.monotonic() + scaled(300))
        self.addCleanup(_reap, loop)
        started = warned = 0
        for attempt in range(self.TRIES):
            daemon = Amerxd(settings={"ae_cwd_prefix": prefix})
            try:
                daemon.start()
                # Listening comes first: the tree is made after it, so the end shows how start-up went.
                status = daemon.stop()
                log = daemon.log()
            except RuntimeError as e:
                status, log = None, str(e)
            finally:
                daemon.cleanup()
            if status == 0:
                started += 1
            else:
                print("start %d failed (%s):\n%s" % (attempt, status, log), file=sys.stderr)
            warned += "is writable by other users" in log
        self.assertEqual(started, self.TRIES)
        self.assertEqual(warned, self.TRIES)


def _reap(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)


@unittest.skipUnless(CAN_UNSHARE, NEEDS_ROOT)
class NamesMadeByAProgramInTheLog(unittest.TestCase):
    """A launched program (root's, in the daemon's own mount namespace) makes a directory whose name holds
    a newline, a forged log line and an escape sequence, and a file system mounted in it keeps a file open:
    the exit command cannot remove the directory and says so in the log."""
    FORGED = "Dec 17 20:55:41.315299671 (A) [4242424242] amerxd\tFORGED"

    def test_no_control_byte_reaches_the_log(self):
        output = Listener()
        self.addCleanup(output.close)
        daemon = Amerxd(prefix=["unshare", "--mount", "--fork", "--kill-child", "--"])
        self.addCleanup(daemon.cleanup)
        daemon.start()
        script = ('d="$(printf "evil\\n%s \\033[31mred\\033[0m")"; mkdir "$d" "$d/m" && '
                  'mount -t tmpfs tmpfs "$d/m" && exec 3>"$d/m/open" && echo ready && exec sleep 600'
                  % self.FORGED.replace("\t", "\\t"))
        with CommandClient(daemon.port) as client:
            reply = client.request(launch_request("/bin/sh", "-c", script, env=("PATH=/usr/sbin:/usr/bin:/sbin:/bin",),
                                                  he_port=output.port))
            self.assertEqual(reply_of(reply), (0, 0), reply)
            output.wait_for(lambda r: any(ds[0].name == "MERXD_CMD_STDOUT" and ds[0].data == b"ready\n" for ds in r))
            reply = client.request(exit_request())
            self.assertEqual(gds.return_code(reply), -1, reply)
        daemon.wait_log("remove_directory(")
        with open(daemon.log_path, "rb") as f:
            log = f.read()
        self.assertNotIn(b"\x1b", log)
        self.assertIn(b"FORGED", log, "the name was logged")
        for line in log.decode("utf-8", "replace").splitlines():
            self.assertRegex(line, LOG_LINE)
            self.assertFalse(line.startswith(self.FORGED.split(" amerxd")[0]), line)


class TransferHandlesTest(unittest.TestCase):
    def start(self, env=None):
        self.daemon = Amerxd(settings={"ae_tar_command": "/bin/true"})
        self.addCleanup(self.daemon.cleanup)
        self.daemon.start(env=env)

    def host(self):
        """A host process's connection and the server its transfers come from."""
        transfer = TransferServer({}, mode="close")
        self.addCleanup(transfer.close)
        client = CommandClient(self.daemon.port)
        self.addCleanup(client.close)
        return client, transfer

    def cycle(self, client, transfer, he_pid):
        """A transfer, then the host process's exit; the transfer's handle."""
        reply = client.request(xfer_request(transfer.port, "root", he_pid=he_pid))
        self.assertEqual(reply_of(reply), (0, 0), reply)
        self.assertEqual(reply_of(client.request(exit_request(he_pid=he_pid))), (0, 0))
        return int(value_of(reply, "MERXD_CWD_HANDLE"))


class TransferHandlesAfterExit(TransferHandlesTest):
    def test_the_exit_frees_the_handle_of_a_transfer_no_launch_took_over(self):
        self.start()
        client, transfer = self.host()
        handle = self.cycle(client, transfer, he_pid=3)
        # A freed handle names nothing: a launch naming it is refused as for any unknown handle.
        reply = client.request(launch_request("/bin/true", handle=handle, he_port=transfer.port))
        self.assertEqual(reply_of(reply), (-1, -34966), reply)
        self.assertIn("working directory handle %d not usable" % handle, self.daemon.log())

    def test_an_exit_during_the_transfer_frees_its_handle_once_the_transfer_ends(self):
        self.start()
        gate = threading.Event()
        transfer = TransferServer({}, mode="close", gate=gate)
        self.addCleanup(transfer.close)
        self.addCleanup(gate.set)
        with CommandClient(self.daemon.port) as during, CommandClient(self.daemon.port) as client:
            gds.send(during.sock, xfer_request(transfer.port, "root"))
            wait_until(lambda: transfer.commands, scaled(30))  # the transfer's child is waiting for its host
            self.assertEqual(reply_of(client.request(exit_request())), (0, 0))
            gate.set()
            reply = gds.receive(during.sock)
            self.assertEqual(reply_of(reply), (0, 0), reply)
            handle = int(value_of(reply, "MERXD_CWD_HANDLE"))
            reply = client.request(launch_request("/bin/true", handle=handle, he_port=transfer.port))
            self.assertEqual(reply_of(reply), (-1, -34966), reply)


@unittest.skipIf(built_with_thread_sanitizer() or os.environ.get("NORDA_RUNNER"),
                 "the resident size is not the daemon's own under ThreadSanitizer or an emulator")
class SlowTransferHandles(TransferHandlesTest):
    CYCLES = 10000
    WARM_UP = 800
    HOSTS = 8  # host processes at once, each on its own connection

    def rss_kib(self):
        with open("/proc/%d/status" % self.daemon.pid) as f:
            return int(re.search(r"^VmRSS:\s+(\d+)", f.read(), re.M).group(1))

    def cycles(self, hosts, count, first_pid):
        failures = []

        def run(number, client, transfer):
            try:
                for n in range(number, count, self.HOSTS):
                    self.cycle(client, transfer, he_pid=first_pid + n)
            except Exception as e:  # noqa: BLE001 - reported by the test's own thread
                failures.append(e)
        threads = [threading.Thread(target=run, args=(i,) + hosts[i]) for i in range(self.HOSTS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])

    def test_ten_thousand_transfer_and_exit_cycles_keep_memory_flat(self):
        self.start(env=memory_returning_env())
        # The same connections throughout: each connection's thread has memory of its own.
        hosts = [self.host() for _ in range(self.HOSTS)]
        self.cycles(hosts, self.WARM_UP, 0)
        before = self.rss_kib()
        self.cycles(hosts, self.CYCLES, self.WARM_UP)
        grown = self.rss_kib() - before
        print("resident size: %d KiB, %+d KiB after %d cycles" % (before, grown, self.CYCLES), file=sys.stderr)
        self.assertLess(grown, 1024)


@unittest.skipUnless(CAN_UNSHARE, NEEDS_ROOT)
class ConfigurationNotAFile(Scratch):
    """--config names something that is not a readable regular file. The daemon runs in a mount namespace
    where only the test's directory is writable: a daemon that went on with the built-in settings would
    try the default working-directory base "/amerxd-tmp", and show it in its log, without touching the
    real one."""

    def run_read_only(self, config, log):
        script = 'mount --bind "$0" "$0" && mount -o remount,bind,ro / && exec "$@"'
        command = ["unshare", "--mount", "--", "sh", "-c", script, self.dir] + program_command(
            "amerxd", "--daemon", "n", "--config", config, "--log", log)
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=scaled(30))
        with open(log, errors="replace") as f:
            return done.returncode, f.read()

    def test_refused_at_start_as_a_missing_file_is(self):
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        cases = [("a directory", self.dir), ("a fifo", fifo), ("a device", "/dev/null"),
                 ("missing", self.path("missing"))]
        for number, (name, config) in enumerate(cases):
            with self.subTest(name):
                status, log = self.run_read_only(config, self.path("merxd%d.log" % number))
                self.assertEqual(status, 1, log)
                self.assertIn("read_config: Can't open properties file: " + config, log)
                self.assertNotIn("amerxd-tmp", log)


class ConfigurationRead(unittest.TestCase):
    def test_a_directory_on_sighup_keeps_the_settings_with_a_log_line(self):
        daemon = Amerxd()
        self.addCleanup(daemon.cleanup)
        daemon.start()
        os.rename(daemon.config_path, daemon.config_path + ".away")
        os.mkdir(daemon.config_path)
        daemon.signal(signal.SIGHUP)
        daemon.wait_log("reading config file %s: Can't open properties file: %s" % ((daemon.config_path,) * 2))
        with CommandClient(daemon.port) as client:
            dump = client.request([gds.var("MERXD_CMD_DEBUG", "2")])[1].text
        self.assertIn("<property name='ae_cwd_prefix' value='%s' />" % daemon.cwd_root, dump)

    def test_an_endless_line_is_not_held(self):
        # A line of 300 MB, a hole of the test file that reads as zero bytes, then a setting after it.
        daemon = Amerxd()
        self.addCleanup(daemon.cleanup)
        with open(daemon.config_path, "r+b") as f:
            f.seek(0, os.SEEK_END)
            f.write(b"endless=")
            f.seek(300 * 1000 * 1000, os.SEEK_CUR)
            f.write(b"\nafter_the_line=1\n")
        daemon.start()
        with open("/proc/%d/status" % daemon.pid) as f:
            peak_kib = int(re.search(r"^VmHWM:\s+(\d+)", f.read(), re.M).group(1))
        with CommandClient(daemon.port) as client:
            dump = client.request([gds.var("MERXD_CMD_DEBUG", "2")])[1].text
        self.assertNotIn("after_the_line", dump)
        self.assertNotIn("endless", dump)
        print("peak resident size %d KiB" % peak_kib, file=sys.stderr)
        if PEAK_BOUND_KIB is not None:
            self.assertLess(peak_kib, PEAK_BOUND_KIB)


# The daemon's own peak is well under 16 MiB; AddressSanitizer's shadow and quarantine add their own (it
# rests at about 24 MiB). Under ThreadSanitizer or an emulator the peak is theirs, not the daemon's.
PEAK_BOUND_KIB = (None if built_with_thread_sanitizer() or os.environ.get("NORDA_RUNNER")
                  else (64 if built_with_address_sanitizer() else 16) * 1024)


if __name__ == "__main__":
    unittest.main()
