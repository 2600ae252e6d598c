"""End-to-end: running components through the real zrc: echo forms, statuses, signals, paths."""
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.environ.get("NORDA_TESTING_DIR", ""), "zrc"))
from programs import scaled  # noqa: E402
from zrctest import MSG_DIR, Sandbox  # noqa: E402


def exec_line(argv):
    return "exec: " + argv[0] + "(" + "".join(a + "," for a in argv) + "NULL) "


class EchoForms(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.box.file("a.c", "int main(void) { return 0; }\n")

    def tearDown(self):
        self.box.cleanup()

    def test_exec_form_matches_what_ran(self):
        r = self.box.run("-v", "-c", "a.c")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        for role in ("cfront", "backend"):
            call = self.box.call(role)
            self.assertIn(exec_line(call["argv"]), lines)
        self.assertIn(f"exec: export(export,ZR_CONFIG={self.box.config}:zrc,NULL) ", lines)
        self.assertEqual(self.box.tmp_left(), [])

    def test_shell_form_quoting(self):
        r = self.box.run("-V", "-c", "-Wc,a b", "-Wc,a *", "-Wc,f(x)", "a.c")
        self.assertEqual(r.returncode, 0, r.stderr)
        front = [l for l in r.stdout.splitlines() if l.startswith(self.box.exe + "/zrcentry ")][0]
        self.assertIn(' "a b" \'a *\' "f(x)" ', front)
        self.assertTrue(front.endswith(" "))
        self.assertIn(f"export ZR_CONFIG={self.box.config}:zrc ", r.stdout.splitlines())
        self.assertTrue(any(l.startswith("rm ") for l in r.stdout.splitlines()))

    def test_hash_runs_nothing_and_leaves_nothing(self):
        # Build systems make dry runs to learn the commands: each one shows its removals and
        # leaves TMPDIR as it found it.
        with open(os.path.join(self.box.tmp, "theirs"), "w") as f:
            f.write("not the driver's\n")
        before = sorted(os.listdir(self.box.tmp))
        for run in range(20):
            r = self.box.run("-#", "-c", "a.c")
            self.assertEqual(r.returncode, 0, r.stderr)
            unlinks = [l[len("unlink: "):] for l in r.stdout.splitlines() if l.startswith("unlink: ")]
            self.assertEqual(len(unlinks), 5)
            for path in unlinks:
                self.assertFalse(os.path.exists(os.path.dirname(path)), path)
            self.assertEqual(sorted(os.listdir(self.box.tmp)), before, f"after run {run + 1}")
        self.assertEqual(self.box.calls(), [])

    def test_hash_shows_removals_without_doing_them(self):
        # The object a link would have deleted is an earlier build's: a dry run names it and keeps it.
        self.box.file("a.o", "earlier object\n")
        r = self.box.run("-#", "a.c")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("unlink: a.o", r.stdout.splitlines())
        with open(os.path.join(self.box.work, "a.o")) as f:
            self.assertEqual(f.read(), "earlier object\n")

    def test_configured_verbose_echoes_start_exports(self):
        self.box.write_config(self.box.default_stanzas("\toptions = -v\n"))
        r = self.box.run("-c", "a.c")
        self.assertIn(f"exec: export(export,ZR_AS={self.box.exe}/as,NULL) ", r.stdout.splitlines())
        r = self.box.run("-v", "-c", "a.c", env={"ZR_CONFIG": f"{self.box.config}:zrc"})
        self.assertIn("ZR_AS=", r.stdout)


class Outcomes(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.box.file("a.c", "int x;\n")

    def tearDown(self):
        self.box.cleanup()

    def test_status_table(self):
        cases = [
            # (stand-in exit, driver exit, message id or None)
            ("0", 0, None),
            ("1", 1, None),
            ("34", 34, "7326-219"),
            ("41", 41, "7326-230"),
            ("signal:11", 251, "7326-224"),
            ("signal:2", 251, None),
        ]
        for spec, code, msg in cases:
            with self.subTest(spec=spec):
                r = self.box.run("-c", "a.c", NLSPATH=MSG_DIR + "/%N", ZRC_STANDIN_EXIT_CFRONT=spec)
                self.assertEqual(r.returncode, code, r.stderr)
                if msg:
                    self.assertIn(msg, r.stderr)
                else:
                    self.assertNotIn("7326-2", r.stderr)
                if spec == "signal:11":
                    self.assertIn(f"{self.box.exe}/zrcentry ended on signal 11.", r.stderr)
                self.assertEqual(self.box.tmp_left(), [])

    @unittest.skipIf(os.environ.get("NORDA_RUNNER") or os.environ.get("UBSAN_OPTIONS"),
                     "a sanitizer or an emulator needs more address space than the limit leaves")
    def test_memory_exhaustion(self):
        import resource
        import subprocess
        from programs import program_command
        huge = self.box.file("huge.cfg")
        os.truncate(huge, 1 << 30)  # sparse: reading it needs the memory, not the disk
        env = self.box.env(stanza=None, ZR_CONFIG=huge + ":zrc", NLSPATH=MSG_DIR + "/%N")
        r = subprocess.run(program_command("zrc", "-c", "a.c"), cwd=self.box.work, env=env, capture_output=True,
                           text=True, timeout=60,
                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20)))
        self.assertEqual(r.returncode, 250, r.stderr)
        self.assertEqual(r.stderr.splitlines(), [f"{self.box.prog}: 7326-219 (S) Out of memory, or a path is too long."])
        self.assertEqual(self.box.tmp_left(), [])

    def test_missing_component(self):
        self.box.write_config(self.box.default_stanzas("\tccomp = /nonexistent/zrcentry\n"))
        r = self.box.run("-c", "a.c", NLSPATH=MSG_DIR + "/%N")
        self.assertEqual(r.returncode, 255)
        self.assertIn("7326-221 (S) Cannot run /nonexistent/zrcentry: No such file or directory", r.stderr)
        self.assertEqual(self.box.tmp_left(), [])

    def test_missing_input(self):
        r = self.box.run("-c", "nothere.c", NLSPATH=MSG_DIR + "/%N")
        self.assertEqual(r.returncode, 252)
        self.assertIn("7326-228 (W) The file nothere.c does not exist.", r.stderr)


class Paths(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.box.file("a.c", "int x;\n")
        self.other = os.path.join(self.box.root, "other")
        os.mkdir(self.other)
        for name in ("zrCcode", "zrcentry"):
            os.symlink(os.path.join(self.box.exe, name), os.path.join(self.other, name))

    def tearDown(self):
        self.box.cleanup()

    def argv0(self, role):
        return self.box.call(role)["argv"][0]

    def test_b_with_t_prefixes_named_slots_only(self):
        r = self.box.run(f"-B{self.other}/", "-tb", "-c", "a.c")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.argv0("backend"), f"{self.other}/zrCcode")
        self.assertEqual(self.argv0("cfront"), f"{self.box.exe}/zrcentry")

    def test_b_alone_prefixes_everything(self):
        r = self.box.run(f"-B{self.other}/", "-c", "a.c")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.argv0("cfront"), f"{self.other}/zrcentry")

    def test_qpath_wins_over_b(self):
        r = self.box.run("-B/nonexistent/", f"-qpath=cb:{self.other}", "-c", "a.c")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.argv0("backend"), f"{self.other}/zrCcode")

    def test_search_path_programs(self):
        # A bare name is looked up on PATH only; a file without an interpreter line runs through sh.
        script = self.box.file("showhelp", "echo shown by sh \"$@\"\n")
        os.chmod(script, 0o755)
        cases = [
            # (PAGER, expected stdout part, expected stderr part)
            ("showhelp", None, "7326-221 (S) Cannot run showhelp: No such file or directory"),
            (script, f"shown by sh {MSG_DIR}/qoppp.txt", None),
        ]
        for pager, out, err in cases:
            with self.subTest(pager=pager):
                r = self.box.run(PAGER=pager, NLSPATH=MSG_DIR + "/%N",
                                 PATH=os.path.dirname(script) + "/none:/usr/bin:/bin")
                self.assertEqual(r.returncode, 249, r.stderr)
                if out:
                    self.assertIn(out, r.stdout + r.stderr)
                else:
                    self.assertNotIn("shown by sh", r.stdout + r.stderr)
                if err:
                    self.assertIn(err, r.stderr)
                self.assertEqual(self.box.tmp_left(), [])

    def test_zr_linker_prefix_before_back_end(self):
        r = self.box.run("-c", "a.c", ZR_LINKER="/usr/local/bin/ld.gold")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.box.call("backend")["env"]["ZR_LINKER"], "/usr/local/bin/ld")
        self.assertEqual(self.box.call("cfront")["env"]["ZR_LINKER"], f"{self.box.exe}/ld")


class Environment(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.box.file("a.c")
        self.box.file("b.cc")

    def tearDown(self):
        self.box.cleanup()

    def test_unusable_tmpdir_falls_back_to_tmp(self):
        plain_file = self.box.file("not-a-dir")
        for tmpdir in ("/nonexistent/dir", plain_file):
            with self.subTest(tmpdir=tmpdir):
                r = self.box.run("-v", "-c", "a.c", TMPDIR=tmpdir)
                self.assertEqual(r.returncode, 0, r.stderr)
                w0 = self.box.calls()[-2]["argv"][-6]
                self.assertTrue(w0.startswith("/tmp/zrc."), w0)
                self.assertFalse(os.path.exists(os.path.dirname(w0)))

    def test_test_options_reach_the_cxx_front_end(self):
        r = self.box.run("-c", "b.cc", __zrC_test_options="-qone two")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("-qone two", self.box.call("cxxfront")["argv"])

    def test_asm_as_from_configuration_only(self):
        r = self.box.run("-c", "-qasm_as=/cmd/as", "a.c")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.box.call("cfront")["env"]["ZR_ASM_AS"], f"{self.box.exe}/as")
        self.assertNotIn(f"-qasm_as={self.box.exe}/as", self.box.call("cfront")["argv"])
        self.box.write_config(self.box.default_stanzas("\toptions = -qasm_as=/cfg/as\n"))
        r = self.box.run("-c", "a.c")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.box.call("cfront", 1)["env"]["ZR_ASM_AS"], "/cfg/as")


class Signals(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.box.file("a.c", "int x;\n")

    def tearDown(self):
        self.box.cleanup()

    def wait_for_call(self, role, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.box.call(role):
                return True
            time.sleep(0.02)
        return False

    def test_interrupt_while_component_runs(self):
        for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT):
            with self.subTest(sig=sig):
                if os.path.exists(self.box.log):
                    os.unlink(self.box.log)
                p = self.box.start("-c", "a.c", ZRC_STANDIN_EXIT_CFRONT="sleep:1")
                self.assertTrue(self.wait_for_call("cfront"))
                p.send_signal(sig)
                out, err = p.communicate(timeout=60)
                self.assertEqual(p.returncode, 251, err)
                self.assertEqual(err, "")
                self.assertIsNone(self.box.call("backend"))
                self.assertEqual(self.box.tmp_left(), [])

    def test_terminate_stops_component_and_cleans_up(self):
        # SIGTERM goes to the driver alone (kill, timeout, service managers): the component must
        # be stopped for it, and the run must end as an interrupted one, leaving nothing behind.
        p = self.box.start("-c", "a.c", ZRC_STANDIN_EXIT_CFRONT="sleep:600")
        self.assertTrue(self.wait_for_call("cfront"))
        child = self.box.call("cfront")["pid"]
        p.send_signal(signal.SIGTERM)
        out, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 251, err)
        self.assertEqual(err, "")
        self.assertIsNone(self.box.call("backend"))
        self.assertEqual(self.box.tmp_left(), [])
        try:
            with open(f"/proc/{child}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except FileNotFoundError:
            state = None
        if state not in (None, "Z"):
            os.kill(child, signal.SIGKILL)
        self.assertIn(state, (None, "Z"), "the component outlived the driver")

    def test_ignored_interrupt_stays_ignored(self):
        import subprocess
        from programs import program_command
        env = self.box.env(ZRC_STANDIN_EXIT_CFRONT="sleep:1")
        p = subprocess.Popen(program_command("zrc", "-c", "a.c"), cwd=self.box.work, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
        self.assertTrue(self.wait_for_call("cfront"))
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 0, err)
        self.assertIsNotNone(self.box.call("backend"))


def fill_pipe():
    """A pipe whose buffer is already full: the first write into its write end blocks until
    someone reads, which nobody does."""
    import fcntl
    r, w = os.pipe()
    flags = fcntl.fcntl(w, fcntl.F_GETFL)
    fcntl.fcntl(w, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    try:
        while True:
            os.write(w, b"x" * 65536)
    except BlockingIOError:
        pass
    fcntl.fcntl(w, fcntl.F_SETFL, flags)
    return r, w


class SignalsAtAnyMoment(unittest.TestCase):
    """A terminating signal ends the run wherever the driver is blocked, not only while it waits
    for a component: status 251, nothing left in TMPDIR, within a bound."""

    SIGNALS = (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM)
    # Where the kernel puts a process that waits for a FIFO's other end or for room in a pipe.
    BLOCKED_IN = ("fifo_open", "wait_for_partner", "pipe_write", "anon_pipe_write", "pipe_wait", "pipe_wait_writable",
                  "pipe_wait_readable")

    def setUp(self):
        self.box = Sandbox()
        self.box.file("a.c", "int x;\n")
        self.fifo = os.path.join(self.box.root, "config.fifo")
        os.mkfifo(self.fifo)

    def tearDown(self):
        self.box.cleanup()

    def wait_until_blocked(self, p):
        deadline = time.monotonic() + scaled(30)
        while time.monotonic() < deadline and p.poll() is None:
            try:
                with open(f"/proc/{p.pid}/wchan") as f:
                    if f.read().strip() in self.BLOCKED_IN:
                        return True
            except FileNotFoundError:
                return False
            time.sleep(0.01)
        return False

    def start_blocked(self, where):
        import subprocess
        from programs import program_command
        if where == "fifo configuration":
            env = self.box.env(stanza=None, ZR_CONFIG=self.fifo + ":zrc")
            return subprocess.Popen(program_command("zrc", "-c", "a.c"), cwd=self.box.work, env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE), None
        r, w = fill_pipe()
        try:
            p = subprocess.Popen(program_command("zrc", "-v", "-c", "a.c"), cwd=self.box.work, env=self.box.env(),
                                 stdout=w, stderr=subprocess.PIPE)
        finally:
            os.close(w)
        return p, r

    def test_signal_while_blocked(self):
        for where in ("fifo configuration", "full output pipe"):
            for sig in self.SIGNALS:
                with self.subTest(where=where, sig=sig.name):
                    p, pipe_end = self.start_blocked(where)
                    try:
                        self.assertTrue(self.wait_until_blocked(p), "the driver never blocked")
                        p.send_signal(sig)
                        try:
                            p.wait(timeout=scaled(2))
                        except Exception:
                            p.kill()
                            p.wait()
                            self.fail(f"still running {scaled(2)} s after {sig.name}")
                        err = p.stderr.read()
                        self.assertEqual(p.returncode, 251, err)
                        self.assertEqual(err, b"")
                        self.assertEqual(self.box.calls(), [])
                        self.assertEqual(self.box.tmp_left(), [])
                    finally:
                        if p.poll() is None:
                            p.kill()
                            p.wait()
                        p.stderr.close()
                        if pipe_end is not None:
                            os.close(pipe_end)

    def test_signal_pending_at_start(self):
        # A signal that came before the driver could take it (held by the starter's mask) is
        # taken at once; the driver then blocks on the FIFO and must still end.
        import subprocess
        from programs import program_command
        for sig in self.SIGNALS:
            with self.subTest(sig=sig.name):
                def pending():
                    signal.pthread_sigmask(signal.SIG_BLOCK, {sig})
                    os.kill(os.getpid(), sig)
                env = self.box.env(stanza=None, ZR_CONFIG=self.fifo + ":zrc")
                p = subprocess.Popen(program_command("zrc", "-c", "a.c"), cwd=self.box.work, env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=pending)
                try:
                    _out, err = p.communicate(timeout=scaled(2))
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.communicate()
                    self.fail(f"still running {scaled(2)} s after {sig.name}")
                self.assertEqual(p.returncode, 251, err)
                self.assertEqual(err, b"")
                self.assertEqual(self.box.tmp_left(), [])

    def test_closed_output_pipe(self):
        # An IDE or "| head" that stops reading: the driver dies of SIGPIPE as before, after its
        # clean-up.
        import subprocess
        from programs import program_command
        r, w = os.pipe()
        os.close(r)
        try:
            p = subprocess.Popen(program_command("zrc", "-v", "-c", "a.c"), cwd=self.box.work, env=self.box.env(),
                                 stdout=w, stderr=subprocess.PIPE)
        finally:
            os.close(w)
        _out, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, -signal.SIGPIPE, err)
        self.assertEqual(err, b"")
        self.assertEqual(self.box.calls(), [])
        self.assertEqual(self.box.tmp_left(), [])


if __name__ == "__main__":
    unittest.main()
