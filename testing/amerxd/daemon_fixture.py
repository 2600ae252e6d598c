"""Starts the real amerxd for end-to-end tests: free ports on loopback, a temporary configuration file,
log and working-directory root, foreground mode; stops it and cleans up afterwards."""
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from programs import program_command, time_factor  # noqa: E402

# "Dec 17 20:55:41.315299671 (A) [140235321378688] name\ttext" or without the name.
LOG_LINE = re.compile(r"^[A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d\.\d{9} \([UACEWNID?]\) \[\d+\]( [^\t]+)?\t")


def _ephemeral_ports():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(v) for v in f.read().split())
        return low, high
    except (OSError, ValueError):
        return 32768, 60999


def free_port():
    """A port for a daemon to listen on, chosen below the range from which the system takes the local
    ports of outgoing connections: one taken from there could meanwhile become the local port of some
    connection, and stay held in TIME_WAIT after it (with busy tests beside, thousands are), so that
    the daemon could not bind it. Tried as the daemon binds it: any address, SO_REUSEADDR."""
    low = _ephemeral_ports()[0]
    first = max(1024, low - 12000)
    for _ in range(100 if low - first >= 1000 else 0):
        port = random.randrange(first, low)
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(("0.0.0.0", port))
                return port
            except OSError:
                continue
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout=30.0, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise TimeoutError("condition not met within %.0f s" % timeout)


class Amerxd:
    """One daemon. settings: extra configuration lines; args: extra command-line arguments; prefix: a
    command that starts the daemon as its only child (one that gives it namespaces of its own)."""

    def __init__(self, settings=None, args=(), hmerxd_port=None, loglevel="normal", daemon_mode=False, prefix=()):
        self.dir = tempfile.mkdtemp(prefix="amerxd-e2e-")
        self.port = free_port()
        # Without a host daemon of the test's own, reports are refused: a port merely found free could
        # meanwhile be another test's, which would then receive this daemon's reports.
        self._no_host_daemon = None if hmerxd_port else RefusedPort()
        self.hmerxd_port = hmerxd_port or self._no_host_daemon.port
        self.log_path = os.path.join(self.dir, "merxd.log")
        self.config_path = os.path.join(self.dir, "merxd.conf")
        self.cwd_root = os.path.join(self.dir, "cwd")
        self.pid_path = os.path.join(self.dir, "amerxd.pid")
        lines = {
            "amerxd_port": str(self.port),
            "hmerxd_port": str(self.hmerxd_port),
            "ae_cwd_prefix": self.cwd_root,
            "merxd_receive_timeout": "2",
        }
        lines.update(settings or {})
        self.settings = lines
        self.write_config(lines)
        self.args = ["--daemon", "y" if daemon_mode else "n", "--config", self.config_path,
                     "--log", self.log_path, "--loglevel", loglevel] + list(args)
        if daemon_mode:
            self.args += ["--pidfile", self.pid_path]
        self.daemon_mode = daemon_mode
        self.prefix = list(prefix)
        self.proc = None

    @property
    def base(self):
        return os.path.join(self.cwd_root, "amerxd-tmp")

    def write_config(self, lines):
        with open(self.config_path, "w") as f:
            for k, v in lines.items():
                f.write("%s=%s\n" % (k, v))

    def start(self, wait=True, env=None, preexec_fn=None, stdin=subprocess.DEVNULL):
        # A free port is free only when it is looked at: another test running beside this one may take
        # it before the daemon binds it. Only that case is started again, on another port.
        for attempt in range(5):
            self.proc = subprocess.Popen(self.prefix + program_command("amerxd", *self.args), stdin=stdin,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                         preexec_fn=preexec_fn)
            if not wait:
                return self
            try:
                self.wait_listening()
                return self
            except RuntimeError:
                if attempt == 4 or "is already in use" not in self.log() or self.daemon_mode:
                    raise
                self._move_to_another_port()
        return self

    def start_detached(self, written=None, timeout=30.0):
        """Daemon mode: the starting process must end with 0 at once; then waits until the detached
        daemon has written its pid file (`written`, by default: the file exists). The detached daemon
        binds its port only after the starting process has ended, so a port that another test took
        meanwhile shows only in the log; only that case is started again, on another port."""
        written = written or (lambda: os.path.exists(self.pid_path))
        for attempt in range(5):
            self.start(wait=False)
            status = self.proc.wait(timeout * time_factor())
            if status != 0:
                raise RuntimeError("amerxd's starting process ended with %s:\n%s" % (status, self.log()))
            lost_port = lambda: "is already in use" in self.log()  # noqa: E731
            try:
                wait_until(lambda: written() or lost_port(), timeout * time_factor())
            except TimeoutError:
                raise TimeoutError("no pid file from the detached amerxd:\n" + self.log()) from None
            if not lost_port():
                return self
            if attempt == 4:
                raise RuntimeError("amerxd found its port taken five times:\n" + self.log())
            self._move_to_another_port()
        return self

    def _move_to_another_port(self):
        """After a start that found its port taken by another test: a fresh port and log."""
        self._close_streams()
        self.port = free_port()
        self.settings["amerxd_port"] = str(self.port)
        self.write_config(self.settings)
        os.unlink(self.log_path)

    def wait_listening(self, timeout=30.0):
        # Listening is seen on the daemon's own descriptors, not by connecting: while a daemon that
        # lost its port to another test is still on its way out, a connection would reach that other
        # test's listener and pass for this daemon's.
        def ready():
            if self.proc.poll() is not None and not self.daemon_mode:
                raise RuntimeError("amerxd ended at start-up with %s:\n%s" % (self.proc.returncode, self.log()))
            try:
                return bool(listening_sockets(self.port) & socket_inodes(self.pid))
            except (FileNotFoundError, ProcessLookupError, ValueError):
                return False  # in daemon mode: no pid file yet, or a pid not yet filled in
        wait_until(ready, timeout * time_factor())

    @property
    def pid(self):
        if self.daemon_mode:
            with open(self.pid_path) as f:
                return int(f.read())
        if self.prefix:
            children = children_of(self.proc.pid)
            if not children:
                raise ProcessLookupError("the daemon is not started yet")
            return children[0]
        return self.proc.pid

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def wait_log(self, text, timeout=30.0):
        return wait_until(lambda: text in self.log(), timeout)

    def signal(self, sig):
        os.kill(self.pid, sig)

    def stop(self, timeout=30.0):
        """SIGTERM and wait; returns the exit status (None in daemon mode, where the pid is no child)."""
        if self.proc is None:
            return None
        if self.daemon_mode:
            try:
                pid = self.pid
                os.kill(pid, signal.SIGTERM)
                wait_until(lambda: not os.path.exists("/proc/%d" % pid) or _zombie(pid), timeout)
            except (FileNotFoundError, ProcessLookupError, ValueError):
                pass
            self.proc.wait(timeout)
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout)
        finally:
            self.proc.stdout.close()
            self.proc.stderr.close()

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def cleanup(self):
        """Kills the daemon and what it launched; fails when a sanitizer reported in its log."""
        if self.proc is not None:
            try:
                for child in children_of(self.pid):
                    try:
                        os.killpg(child, signal.SIGKILL)
                    except (ProcessLookupError, PermissionError):
                        pass
            except (OSError, ValueError):
                pass
        self.kill()
        if self.daemon_mode:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except (OSError, ValueError):
                pass
        log = self.log()
        self._close_streams()
        if self._no_host_daemon is not None:
            self._no_host_daemon.close()
        shutil.rmtree(self.dir, ignore_errors=True)
        for marker in ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer",
                       "WARNING: ThreadSanitizer"):
            if marker in log:
                raise AssertionError("sanitizer report in the daemon's log:\n" + log)

    def _close_streams(self):
        if self.proc is not None:
            for stream in (self.proc.stdout, self.proc.stderr):
                if stream and not stream.closed:
                    stream.close()


def listening_sockets(port):
    """The inodes of the TCP sockets listening on the port, any address."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except FileNotFoundError:
            continue
        for row in rows:
            fields = row.split()
            if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                inodes.add(fields[9])
    return inodes


def fd_targets(pid):
    """What the process's open descriptors refer to; one closed between the listing and its look-up
    is gone, not an error (the daemon closes its pipes as the programs end)."""
    targets = []
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            targets.append(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
        except FileNotFoundError:
            continue
    return targets


def socket_inodes(pid):
    """The inodes of the sockets the process holds open."""
    return {t[len("socket:["):-1] for t in fd_targets(pid) if t.startswith("socket:[")}


class RefusedPort:
    """A loopback port that refuses connections while this is open: bound but never listening, so
    nothing else can take it meanwhile, as it could a port merely found free and let go."""

    def __init__(self):
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.bind(("127.0.0.1", 0))
        self.port = self._sock.getsockname()[1]

    def close(self):
        self._sock.close()


def process_state(pid):
    """(threads, sockets, resident KiB) of the process."""
    with open("/proc/%d/status" % pid) as f:
        status = f.read()
    threads = int(re.search(r"^Threads:\s+(\d+)", status, re.M).group(1))
    rss = int(re.search(r"^VmRSS:\s+(\d+)", status, re.M).group(1))
    sockets = sum(t.startswith("socket:") for t in fd_targets(pid))
    return threads, sockets, rss


def children_of(pid):
    result = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    result.append(int(entry))
        except (FileNotFoundError, ProcessLookupError, IndexError, ValueError):
            pass
    return result


def _zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def _binary_has(marker):
    binary = os.path.join(os.environ.get("NORDA_BIN_DIR", ""), "amerxd")
    try:
        with open(binary, "rb") as f:
            return marker in f.read()
    except OSError:
        return False


def built_with_sanitizers():
    """Whether the amerxd under test carries a sanitizer runtime (some checks need descriptors
    and a preload list of their own)."""
    return _binary_has(b"__asan_init") or _binary_has(b"__tsan_init")


def built_with_address_sanitizer():
    return _binary_has(b"__asan_init")


def built_with_thread_sanitizer():
    """ThreadSanitizer's shadow memory grows with what the daemon touches and is not given back: the
    resident size says nothing about the daemon's own memory then."""
    return _binary_has(b"__tsan_init")


def extra_threads():
    """Threads at rest beside the daemon's own that a runner adds (an emulator, ThreadSanitizer's
    background thread): the test environment says how many."""
    return int(os.environ.get("NORDA_RUNNER_THREADS", "0"))


def memory_returning_env(env=None):
    """The environment for a daemon whose freed memory is to show in its resident size: under
    AddressSanitizer, freed blocks would otherwise wait in its quarantine."""
    env = dict(os.environ if env is None else env)
    if _binary_has(b"__asan_init"):
        options = env.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (options + ":" if options else "") + \
            "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:allocator_release_to_os_interval_ms=0"
    return env


def run_amerxd(*args, timeout=30):
    """Runs amerxd to its end (for command-line checks); returns CompletedProcess."""
    return subprocess.run(program_command("amerxd", *args), capture_output=True, timeout=timeout)
