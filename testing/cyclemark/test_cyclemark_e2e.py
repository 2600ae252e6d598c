"""End-to-end tests of cyclemark: the real program on assembly fixtures, compared byte for byte
with hand-derived listings (fixtures/<name>.s and its expected fixtures/<name>.s.timing*)."""
import fcntl
import os
import pty
import re
import resource
import shutil
import struct
import subprocess
import tempfile
import termios
import time
import unittest

from programs import program_command, run_program, scaled, start_program

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
USAGE_LINE = re.compile(rb"^Usage: (\S*/)?cyclemark \[option \.\.\.\] \[input_file\]\n")


def limit_address_space():
    resource.setrlimit(resource.RLIMIT_AS, (64 << 20, 64 << 20))


def wait_until_read(pipe):
    """Waits until the reader of `pipe` has taken everything written into it."""
    deadline = time.monotonic() + scaled(60)
    while struct.unpack("i", fcntl.ioctl(pipe.fileno(), termios.FIONREAD, b"\0" * 4))[0] > 0:
        if time.monotonic() > deadline:
            raise AssertionError("the program did not read its input")
        time.sleep(0.001)


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


# (what it shows, options, source, expected listing, expected standard error)
LISTINGS = [
    ("dual issue and a delayed pair", [], "dual_issue.s", "dual_issue.s.timing", b""),
    ("stalls on register readiness", [], "register_stall.s", "register_stall.s.timing", b""),
    ("branches", [], "branch.s", "branch.s.timing", b""),
    ("every directive's size", [], "directives.s", "directives.s.timing", fixture("directives.s.stderr")),
    ("the running count", ["-running-count"], "running_count.s", "running_count.s.timing-rc", b""),
    ("the running count twice", ["-running-count", "-running-count"], "running_count.s",
     "running_count.s.timing-rc2", b""),
    ("the default variant", [], "variant.s", "variant.s.timing", b""),
    ("the default variant named", ["-march=norda"], "variant.s", "variant.s.timing", b""),
    ("the other variant", ["-march=nordavdq"], "variant.s", "variant.s.timing-vdq", b""),
    ("a later -march wins", ["-march=nordavdq", "-march=norda"], "variant.s", "variant.s.timing", b""),
]


class CyclemarkEndToEnd(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cyclemark-e2e-")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_in_dir(self, *args, input=None):
        return run_program("cyclemark", *args, input=input, cwd=self.dir)

    def test_listings_match_the_hand_derived_files(self):
        for what, options, source, expected, stderr in LISTINGS:
            with self.subTest(what):
                shutil.copy(os.path.join(FIXTURES, source), self.path(source))
                result = self.run_in_dir(*options, "-o", "out.timing", source)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr, stderr)
                self.assertEqual(self.read("out.timing"), fixture(expected))

    def test_default_output_name_is_the_input_name_with_timing(self):
        shutil.copy(os.path.join(FIXTURES, "dual_issue.s"), self.path("prog.s"))
        result = self.run_in_dir("prog.s")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assertEqual(self.read("prog.s.timing"), fixture("dual_issue.s.timing"))

    def test_output_named_dash_is_a_file(self):
        shutil.copy(os.path.join(FIXTURES, "branch.s"), self.path("prog.s"))
        result = self.run_in_dir("-o", "-", "prog.s")
        self.assertEqual((result.returncode, result.stdout), (0, b""))
        self.assertEqual(self.read("-"), fixture("branch.s.timing"))

    def test_standard_input_to_standard_output_without_names(self):
        result = self.run_in_dir(input=fixture("register_stall.s"))
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(result.stdout, fixture("register_stall.s.timing"))
        self.assertEqual(os.listdir(self.dir), [])

    def test_standard_input_to_a_named_output(self):
        result = self.run_in_dir("-o", "out", input=fixture("branch.s"))
        self.assertEqual((result.returncode, result.stdout), (0, b""))
        self.assertEqual(self.read("out"), fixture("branch.s.timing"))

    def test_short_reads_from_a_pipe_are_not_the_end(self):
        source = fixture("directives.s")
        process = start_program("cyclemark", stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        process.stdin.write(source[:100])
        process.stdin.flush()
        wait_until_read(process.stdin)  # the program has had a short read before the rest arrives
        out, err = process.communicate(source[100:], timeout=60)
        self.assertEqual(process.returncode, 0)
        self.assertEqual(out, fixture("directives.s.timing"))

    def test_a_long_piped_input_is_read_whole(self):
        # Megabytes through a pipe: many short reads, with the buffer growing between them.
        lines = [b"# line %d\n" % i for i in range(200000)]
        result = self.run_in_dir(input=b"".join(lines))
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(result.stdout, b"".join(b" " * 63 + line for line in lines))

    def test_a_last_line_without_line_feed_is_annotated(self):
        result = self.run_in_dir(input=b"\til\t$3,1\n\tlnop")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, b"0D 01" + b" " * 58 + b"\til\t$3,1\n" + b"1D 0" + b" " * 59 + b"\tlnop\n")

    def test_empty_input_gives_an_empty_output_file(self):
        self.write("empty.s", b"")
        result = self.run_in_dir("empty.s")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assertEqual(self.read("empty.s.timing"), b"")

    def test_help_is_the_long_usage_text(self):
        for args in (["--help"], ["-running-count", "--help", "x.s"]):
            with self.subTest(args=args):
                result = self.run_in_dir(*args)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                match = USAGE_LINE.match(result.stdout)
                self.assertIsNotNone(match, result.stdout[:100])
                self.assertEqual(result.stdout[match.end():], fixture("help.txt"))
                self.assertEqual(os.listdir(self.dir), [])

    def test_command_line_errors(self):
        # (arguments, standard error, short usage on standard output, status)
        cases = [
            (["-march=NORDA", "x.s"], b"Unsupport cpu architecture NORDA.\n", False, 1),
            (["-march="], b"Unsupport cpu architecture .\n", False, 1),
            (["-march=nordavdq2"], b"Unsupport cpu architecture nordavdq2.\n", False, 1),
            (["-o"], b"Missing output file parameter.\n", False, 1),
            (["x.s", "-o"], b"Unexpected parameter detected - x.s\n", True, 1),
            (["prog.s", "extra"], b"Unexpected parameter detected - prog.s\n", True, 1),
            (["-running", "prog.s"], b"Unexpected parameter detected - -running\n", True, 1),
        ]
        for args, stderr, usage, status in cases:
            with self.subTest(args=args):
                result = self.run_in_dir(*args)
                self.assertEqual(result.returncode, status)
                self.assertEqual(result.stderr, stderr)
                if usage:
                    match = USAGE_LINE.match(result.stdout)
                    self.assertIsNotNone(match, result.stdout)
                    self.assertEqual(result.stdout[match.end():], b"")
                else:
                    self.assertEqual(result.stdout, b"")
                self.assertEqual(os.listdir(self.dir), [])

    def test_the_message_comes_before_the_short_usage_on_a_terminal(self):
        primary, secondary = pty.openpty()
        try:
            result = subprocess.run(program_command("cyclemark", "prog.s", "extra"), stdin=subprocess.DEVNULL,
                                    stdout=secondary, stderr=secondary, cwd=self.dir, timeout=60)
        finally:
            os.close(secondary)
        shown = b""
        while True:
            try:
                data = os.read(primary, 4096)
            except OSError:  # the terminal is closed once everything written has been read
                break
            if not data:
                break
            shown += data
        os.close(primary)
        self.assertEqual(result.returncode, 1)
        message, usage = shown.replace(b"\r\n", b"\n").split(b"\n", 1)
        self.assertEqual(message, b"Unexpected parameter detected - prog.s")
        self.assertRegex(usage, USAGE_LINE.pattern + rb"$")

    def test_an_input_that_cannot_be_opened_or_read_leaves_no_output(self):
        os.mkdir(self.path("dir.s"))
        # (arguments, standard error, the output that must not appear)
        cases = [
            (["missing.s"], b"Can't open missing.s for reading.\n", "missing.s.timing"),
            (["-o", "out", "missing.s"], b"Can't open missing.s for reading.\n", "out"),
            (["dir.s"], b"Can't read dir.s.\n", "dir.s.timing"),
            (["-o", "out", "dir.s"], b"Can't read dir.s.\n", "out"),
        ]
        for args, stderr, output in cases:
            with self.subTest(args=args):
                result = self.run_in_dir(*args)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (2, b"", stderr))
                self.assertFalse(os.path.exists(self.path(output)))

    def test_an_input_that_cannot_be_opened_or_read_keeps_an_earlier_output(self):
        os.mkdir(self.path("dir.s"))
        earlier = b"an earlier listing\n"
        for args, output in [(["missing.s"], "missing.s.timing"), (["-o", "out", "missing.s"], "out"),
                             (["dir.s"], "dir.s.timing"), (["-o", "out", "dir.s"], "out")]:
            with self.subTest(args=args):
                self.write(output, earlier)
                self.assertEqual(self.run_in_dir(*args).returncode, 2)
                self.assertEqual(self.read(output), earlier)

    def test_an_output_that_cannot_be_opened(self):
        self.write("prog.s", b"nop\n")
        result = self.run_in_dir("-o", "no/such/dir/out", "prog.s")
        self.assertEqual((result.returncode, result.stdout), (2, b""))
        self.assertEqual(result.stderr, b"Can't open no/such/dir/out for writing.\n")

    def test_a_failed_write_is_reported(self):
        with open("/dev/full", "wb") as full:
            result = subprocess.run(program_command("cyclemark"), input=b"nop\n", stdout=full,
                                    stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((result.returncode, result.stderr), (2, b"Can't write standard output.\n"))

    @unittest.skipIf(os.environ.get("NORDA_RUNNER") or os.environ.get("UBSAN_OPTIONS"),
                     "a sanitizer or an emulator needs more address space than the limit leaves")
    def test_memory_exhaustion_is_reported(self):
        # Only a line is held whole: one longer than the address space allows exhausts it.
        result = subprocess.run(program_command("cyclemark"), input=b"x" * (40 << 20), capture_output=True,
                                preexec_fn=limit_address_space, timeout=60)
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        self.assertRegex(result.stderr, rb"^Internal malloc failure allocating \d+ bytes\.\n$")

    @unittest.skipIf(os.environ.get("NORDA_RUNNER") or os.environ.get("UBSAN_OPTIONS"),
                     "a sanitizer or an emulator needs more address space than the limit leaves")
    def test_memory_does_not_grow_with_the_number_of_lines(self):
        # Two million lines need far more than the limit when every line is kept.
        lines = 2000000
        for args in (["-o", "out"], []):
            with self.subTest(args=args):
                result = subprocess.run(program_command("cyclemark", *args), input=b"\tnop\n" * lines,
                                        capture_output=True, preexec_fn=limit_address_space, cwd=self.dir,
                                        timeout=120)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                listing = result.stdout if not args else self.read("out")
                self.assertEqual(len(listing), lines * 68)
                # The last nop issues in cycle 1999999: a 9 in the last of the 50 cycle columns.
                self.assertEqual(listing[-68:], b"0" + b" " * 51 + b"9" + b" " * 10 + b"\tnop\n")

    def test_the_input_is_never_the_output(self):
        source = fixture("branch.s")
        self.write("prog.s", source)
        os.symlink("prog.s", self.path("alias.s"))
        # (arguments, whether prog.s is standard input)
        for args, from_stdin in ((["-o", "prog.s", "prog.s"], False), (["-o", "alias.s", "prog.s"], False),
                                 (["-o", "prog.s"], True)):
            with self.subTest(args=args):
                with open(self.path("prog.s"), "rb") as stdin:
                    result = subprocess.run(program_command("cyclemark", *args), capture_output=True,
                                            stdin=stdin if from_stdin else subprocess.DEVNULL,
                                            cwd=self.dir, timeout=60)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr, b"Can't write %s: it is the input file.\n" % args[1].encode())
                self.assertEqual(self.read("prog.s"), source)

    def test_parse_errors_end_the_run_with_an_empty_output(self):
        # Megabytes of listing before the error, and a warning that a later error silences.
        long = b"\tnop\n" * 400000
        misaligned = b".byte 1\nnop\n.byte 1,2,3\n"
        warning = b"WARNING - Instructions detected to be non-word aligned (0x1) at line 2\n"
        # (what it shows, options, source, standard error)
        cases = [
            ("an unknown mnemonic", [], b"nop\nfoo $3\n", b"unknown mnemonic in line:\nfoo $3\n"),
            ("a mnemonic of the other variant only", [], b"\tdfcgt\t$3,$4,$5\n",
             b"unknown mnemonic in line:\n\tdfcgt\t$3,$4,$5\n"),
            ("a register of four digits", [], b"ai $3,$1000,1\n", b"Found invalid reg in line (ai $3,$1000,1)\n"),
            ("an operand list that ends early", [], b"ai $3,$4\n", b"Found missing operand in line (ai $3,$4)\n"),
            ("eleven nested repeats", [], b".rept 2\n" * 11,
             b"Maximum repeat depth of 10 exceeded at line 11\n"),
            ("an error after a long listing", [], misaligned + long + b"foo $3\n",
             b"unknown mnemonic in line:\nfoo $3\n"),
            ("the warnings before too many repeats", [], misaligned + long + b".rept 2\n" * 11,
             warning + b"Maximum repeat depth of 10 exceeded at line 400014\n"),
            ("a parse error after too many repeats", [], misaligned + b".rept 2\n" * 11 + long + b"ai $3,$4\n",
             b"Found missing operand in line (ai $3,$4)\n"),
        ]
        for what, options, source, stderr in cases:
            with self.subTest(what):
                self.write("bad.s", source)
                self.write("bad.s.timing", b"an earlier listing\n")
                result = self.run_in_dir(*options, "bad.s")
                self.assertEqual((result.returncode, result.stdout, result.stderr), (1, b"", stderr))
                self.assertEqual(self.read("bad.s.timing"), b"")
                result = self.run_in_dir(*options, input=source)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (1, b"", stderr))

    def test_dual_issue_pairs_across_megabytes_of_other_lines(self):
        # Every line of a listing is followed by more comment lines than any block holds, so each pair
        # is split across blocks of input and output; the listing must be the hand-derived one with
        # the comment lines in between.
        gap = [b"# " + b"g" * 98] * 12000
        for options, source, expected in (([], "dual_issue.s", "dual_issue.s.timing"),
                                          (["-running-count"], "running_count.s", "running_count.s.timing-rc")):
            width = 63 + 7 * len(options)
            spread = b"".join(line + b"\n" + b"\n".join(gap) + b"\n" for line in fixture(source).splitlines())
            listing = b"".join(line + b"\n" + b"".join(b" " * width + g + b"\n" for g in gap)
                               for line in fixture(expected).splitlines())
            with self.subTest(source=source):
                self.write("spread.s", spread)
                result = self.run_in_dir(*options, "-o", "out", "spread.s")
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertTrue(self.read("out") == listing, "the listing to a file differs")
                result = self.run_in_dir(*options, input=spread)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertTrue(result.stdout == listing, "the listing to standard output differs")

    def test_a_byte_order_mark_is_written_but_not_timed(self):
        # The same sources with their first line an instruction or a directive: with a UTF-8 mark in
        # front they time exactly as without it, and the line is written back with its mark.
        mark = b"\xef\xbb\xbf"
        for name in ("dual_issue.s", "register_stall.s", "branch.s", "directives.s"):
            body = b"".join(line for line in fixture(name).splitlines(True) if not line.startswith(b"#"))
            for options in ([], ["-running-count"]):
                with self.subTest(name=name, options=options):
                    plain = self.run_in_dir(*options, input=body)
                    marked = self.run_in_dir(*options, input=mark + body)
                    self.assertEqual(plain.returncode, 0, plain.stderr)
                    self.assertEqual((marked.returncode, marked.stderr), (0, plain.stderr))
                    width = 63 + 7 * len(options)
                    self.assertEqual(marked.stdout, plain.stdout[:width] + mark + plain.stdout[width:])

    @unittest.skipIf(os.geteuid() != 0, "mounting a small file system for TMPDIR needs root")
    def test_a_full_temporary_directory_is_named(self):
        # Standard output waits in a temporary file under TMPDIR: on a full file system the message
        # names that file, not the standard output that was never written.
        tmp = self.path("tmp")
        os.mkdir(tmp)
        fill_and_run = 'mount -t tmpfs -o size=256k cyclemark-test "$1" && shift && ' \
                       '{ cat /dev/zero > "$TMPDIR/fill" 2>/dev/null; exec "$@"; }'
        command = ["unshare", "--mount", "--propagation", "private", "sh", "-c", fill_and_run, "sh", tmp]
        result = subprocess.run(command + program_command("cyclemark"), input=b"\tnop\n" * 40000,
                                capture_output=True, env=dict(os.environ, TMPDIR=tmp), timeout=scaled(60))
        self.assertEqual((result.returncode, result.stdout), (2, b""), result.stderr)
        self.assertRegex(result.stderr, rb"^Can't write " + re.escape(tmp.encode()) + rb"/cyclemark\.\w{6}\.\n$")

    def test_the_other_variant_knows_its_added_mnemonics(self):
        result = self.run_in_dir("-march=nordavdq", input=b"\tdfcgt\t$3,$4,$5\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"0  012345678" + b" " * 51 + b"\tdfcgt\t$3,$4,$5\n")


if __name__ == "__main__":
    unittest.main()
