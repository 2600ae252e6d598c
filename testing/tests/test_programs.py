"""Starting programs from Python tests: a program begins with default signal actions even when the
test runner was started with SIGINT, SIGQUIT and SIGTERM ignored (nohup, '&' in a script)."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

TESTING_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def ignore_terminal_signals():
    for signo in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM):
        signal.signal(signo, signal.SIG_IGN)


def ignored_signals(status):
    """The signal numbers of the SigIgn line of a /proc/<pid>/status text."""
    for line in status.splitlines():
        if line.startswith("SigIgn:"):
            mask = int(line.split()[1], 16)
            return {s for s in range(1, 65) if mask & (1 << (s - 1))}
    raise AssertionError("no SigIgn line in:\n" + status)


class InheritedSignals(unittest.TestCase):
    def setUp(self):
        self.bin = tempfile.mkdtemp(prefix="norda-programs-")
        probe = os.path.join(self.bin, "probe")
        with open(probe, "w") as f:
            f.write("#!/bin/sh\nexec cat /proc/self/status\n")
        os.chmod(probe, 0o755)

    def tearDown(self):
        shutil.rmtree(self.bin)

    def run_runner(self, code):
        """Runs `code` in a Python test runner that inherited the signals ignored; its output."""
        env = dict(os.environ, NORDA_BIN_DIR=self.bin, NORDA_RUNNER="", NORDA_TESTING_DIR=TESTING_DIR,
                   PYTHONPATH=TESTING_DIR)
        done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60,
                              preexec_fn=ignore_terminal_signals)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def test_started_programs_get_default_actions(self):
        starts = {
            "run_program": "print(programs.run_program('probe').stdout.decode())",
            "start_program": "import subprocess\n"
                             "p = programs.start_program('probe', stdout=subprocess.PIPE, text=True)\n"
                             "print(p.communicate()[0])",
            "program_command": "import subprocess\n"
                               "print(subprocess.run(programs.program_command('probe'), capture_output=True,"
                               " text=True).stdout)",
        }
        for name, start in starts.items():
            with self.subTest(start=name):
                status = self.run_runner("import programs\n" + start)
                left = ignored_signals(status) & {signal.SIGINT, signal.SIGQUIT, signal.SIGPIPE, signal.SIGTERM}
                self.assertEqual(left, set())


if __name__ == "__main__":
    unittest.main()
