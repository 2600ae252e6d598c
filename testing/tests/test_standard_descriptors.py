"""Every program started with one of descriptors 0, 1 and 2 closed behaves as it does with /dev/null
there: a file it opens must never take the closed descriptor's place and be read as its input or
written with its messages."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

TESTING_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, TESTING_DIR)
sys.path.insert(0, os.path.join(TESTING_DIR, "kazseal"))

from kazseal_fixtures import KeyedTestCase, standard_elf  # noqa: E402
from programs import program_command, scaled  # noqa: E402


def utf16(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


def tarvik_run(work, _keys):
    os.mkdir(os.path.join(work, "la"))
    for code in ("cs", "en", "fr", "de", "it", "ja", "ko", "pl", "pt", "es", "tr", "zh", "zh_TW"):
        with open(os.path.join(work, "la", "LA_" + code), "wb") as f:
            f.write(utf16("Agreement text (%s).\n" % code))
    return ["tarvik", "-l", "la", "-s", "st"], {"LANG": "C"}


def amerxd_run(work, _keys):
    return ["amerxd", "--daemon", "n", "--log", "amerxd.log", "--config", "missing.conf"], {}


def zrc_run(work, _keys):
    with open(os.path.join(work, "a.c"), "w") as f:
        f.write("int main(void) { return 0; }\n")
    return ["zrc", "-c", "a.c"], {"ZR_CONFIG": os.path.join(work, "missing.cfg") + ":zrc"}


def cyclemark_run(work, _keys):
    with open(os.path.join(work, "prog.s"), "w") as f:
        f.write("\tadd r1, r2, r3\n\tadd r4, r1, r1\n")
    return ["cyclemark", "prog.s"], {}


def kazseal_run(work, keys):
    with open(os.path.join(work, "in.elf"), "wb") as f:
        f.write(standard_elf())
    return ["kazseal", "in.elf", "out.elf", keys.path("key.pem"), keys.path("cert.pem")], {}


def simtally_run(work, _keys):
    # No simulator runs under this pid: attaching fails after the reports were made.
    return ["simtally", "-p", "999999999"], {"SIMTALLY_TEST_SECOND_MS": "1"}


# What differs from run to run: the work directory's name, and amerxd's log lines begin with the
# time and ids and name its pid.
LOG_PREFIX = re.compile(rb"^[^\t]*\t", re.MULTILINE)
PID = re.compile(rb"\[\d+\]")
# Files made new in each run: kazseal draws a fresh nonce.
SIZE_ONLY = {"out.elf"}

PROGRAMS = [("tarvik", tarvik_run), ("amerxd", amerxd_run), ("zrc", zrc_run), ("cyclemark", cyclemark_run),
            ("kazseal", kazseal_run), ("simtally", simtally_run)]


class ClosedStandardDescriptors(KeyedTestCase):
    def run_with(self, make_run, fd, closed):
        """Runs the program in a fresh directory with descriptor `fd` closed or on /dev/null; its exit
        status, what it wrote to the standard descriptors that were open, and the files it left."""
        work = tempfile.mkdtemp(prefix="norda-stdfd-")
        self.addCleanup(shutil.rmtree, work, True)
        argv, extra = make_run(work, self.keys)
        before = set(os.listdir(work))
        env = dict(os.environ, **extra)
        streams = {0: subprocess.DEVNULL, 1: subprocess.PIPE, 2: subprocess.PIPE}
        streams[fd] = subprocess.DEVNULL
        done = subprocess.run(program_command(*argv), cwd=work, env=env, stdin=streams[0], stdout=streams[1],
                              stderr=streams[2], timeout=scaled(60),
                              preexec_fn=(lambda: os.close(fd)) if closed else None)
        def same_each_run(text):
            return text.replace(work.encode(), b"WORK")

        files = {}
        for root, _, names in os.walk(work):
            for name in names:
                path = os.path.join(root, name)
                relative = os.path.relpath(path, work)
                if relative not in before:
                    with open(path, "rb") as f:
                        data = f.read()
                    if relative.endswith(".log"):
                        data = PID.sub(b"[pid]", LOG_PREFIX.sub(b"", data))
                    files[relative] = len(data) if relative in SIZE_ONLY else same_each_run(data)
        return done.returncode, same_each_run(done.stdout or b""), same_each_run(done.stderr or b""), files

    def test_each_program_with_each_descriptor_closed(self):
        for name, make_run in PROGRAMS:
            for fd in (0, 1, 2):
                with self.subTest(program=name, closed=fd):
                    self.assertEqual(self.run_with(make_run, fd, closed=True),
                                     self.run_with(make_run, fd, closed=False))


if __name__ == "__main__":
    unittest.main()
