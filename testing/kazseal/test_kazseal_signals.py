"""End-to-end tests of kazseal ended by a signal while it writes its output: the temporary file
goes, an earlier output stays as it was, and the process ends with the signal. The temporary has
no name in the directory until it is complete, so that even SIGKILL leaves nothing there.

The stand-in pause_in_fsync (preloaded, see tools/kazseal/tests/CMakeLists.txt) holds the run
inside the fsync before the temporary is put in place, with the whole output written to it."""
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kazseal_fixtures import KeyedTestCase, Workdir, preloading, standard_elf  # noqa: E402
from programs import program_command  # noqa: E402

SHIM = os.environ.get("KAZSEAL_PAUSE_IN_FSYNC", "")
# generous: the bound only matters when something is broken
WAIT_SECONDS = 120 if os.environ.get("NORDA_RUNNER") else 60


class SignalDuringWriteTest(KeyedTestCase):
    def setUp(self):
        super().setUp()
        self.assertTrue(SHIM and os.path.exists(SHIM), "KAZSEAL_PAUSE_IN_FSYNC must name the built stand-in")
        self.marks = Workdir()
        self.addCleanup(self.marks.cleanup)

    def start_paused(self, outfile, preexec_fn=None):
        """Starts a run and returns it once it waits inside fsync with its output complete."""
        infile = self.work.write("in.elf", standard_elf())
        mark = self.marks.path("in-fsync")
        if os.path.exists(mark):
            os.unlink(mark)
        command = program_command("kazseal", infile, outfile, self.keys.path("key.pem"), self.keys.path("cert.pem"),
                                  "ALL")
        proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=preloading(SHIM, KAZSEAL_TEST_FSYNC_MARK=mark), preexec_fn=preexec_fn)
        self.addCleanup(self.reap, proc)
        deadline = time.monotonic() + WAIT_SECONDS
        while not os.path.exists(mark):
            if proc.poll() is not None:
                self.fail("the run ended before fsync: %r" % (proc.communicate(),))
            self.assertLess(time.monotonic(), deadline, "the run never reached fsync")
            time.sleep(0.01)
        return proc

    @staticmethod
    def reap(proc):
        if proc.poll() is None:
            proc.kill()
        proc.communicate()

    def unnamed_sizes(self, proc):
        """The sizes of the files without a name in the work directory that the run holds open."""
        sizes = []
        fd_dir = "/proc/%d/fd" % proc.pid
        for fd in os.listdir(fd_dir):
            try:
                target = os.readlink(os.path.join(fd_dir, fd))
                if target.startswith(self.work.dir + "/") and target.endswith(" (deleted)"):
                    sizes.append(os.stat(os.path.join(fd_dir, fd)).st_size)
            except FileNotFoundError:
                pass  # a descriptor closed while listed
        return sizes

    def test_signal_removes_temporary_output(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGKILL):
            for earlier in (None, b"the earlier executable"):
                with self.subTest(signal=sig.name, earlier=earlier is not None):
                    outfile = self.work.path("out.elf")
                    if os.path.exists(outfile):
                        os.unlink(outfile)
                    if earlier is not None:
                        self.work.write("out.elf", earlier)
                    expected = ["in.elf"] if earlier is None else ["in.elf", "out.elf"]
                    proc = self.start_paused(outfile)
                    # the whole output is written, yet nothing of it shows in the directory
                    self.assertEqual(sorted(os.listdir(self.work.dir)), expected)
                    sizes = self.unnamed_sizes(proc)
                    self.assertEqual(len(sizes), 1, sizes)
                    self.assertGreater(sizes[0], 0)
                    proc.send_signal(sig)
                    out, _ = proc.communicate(timeout=WAIT_SECONDS)
                    self.assertEqual(proc.returncode, -sig, out)
                    self.assertEqual(sorted(os.listdir(self.work.dir)), expected)
                    if earlier is not None:
                        self.assertEqual(self.work.read("out.elf"), earlier)

    def test_ignored_hangup_stays_ignored(self):
        # under nohup a hangup must not end the run; the terminate sent after it does
        def ignore_hangup():
            signal.signal(signal.SIGHUP, signal.SIG_IGN)

        proc = self.start_paused(self.work.path("out.elf"), preexec_fn=ignore_hangup)
        proc.send_signal(signal.SIGHUP)
        proc.send_signal(signal.SIGTERM)
        proc.communicate(timeout=WAIT_SECONDS)
        self.assertEqual(proc.returncode, -signal.SIGTERM)
        self.assertEqual(sorted(os.listdir(self.work.dir)), ["in.elf"])


if __name__ == "__main__":
    unittest.main()
