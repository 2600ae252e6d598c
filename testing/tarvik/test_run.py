"""tarvik end to end: command line and exit status, status directory, status file, text copies,
language choice and debug output, all against the real binary in a clean environment."""
import datetime
import os
import re
import shutil
import unittest

from tarvik_fixtures import COPY_NAMES, LANGUAGES, Workspace, clean_env, locale_dir, run_tarvik

DATE_LINE = re.compile(rb"#(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                       rb"\d\d \d\d:\d\d:\d\d \S+ \d{4}\n")
MISSING = b"Error: License agreement file missing. Aborted.\n"


def unprivileged():
    """Run options that start the program as nobody when the tests run as root (who reads and
    writes anywhere)."""
    if os.geteuid() != 0:
        return {}

    def drop():
        os.setgid(65534)
        os.setuid(65534)
    return {"preexec_fn": drop}


class WorkspaceTest(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace()
        self.addCleanup(self.ws.close)

    def assertValidStatusFile(self, path):
        with open(path, "rb") as f:
            content = f.read()
        first, _, rest = content.partition(b"\n")
        self.assertRegex(first + b"\n", DATE_LINE)
        self.assertEqual(rest, b"Status=9\n")


class CommandLineTest(WorkspaceTest):
    def test_command_lines(self):
        ws = self.ws
        ws.write_agreements()
        la, st = ws.la, ws.st
        blocker = ws.path("blocker")
        open(blocker, "w").close()
        cases = [
            ("no options", [], b"Exited with: 17\n", 17),
            ("version alone", ["-version"], b"v1.0 Release 1\nExited with: 17\n", 17),
            ("version and preset", ["-version", "-l", la, "-s", st, "-t", "5"], b"v1.0 Release 1\n", 9),
            ("preset shows its code on request", ["-l", la, "-s", st, "-t", "5", "-show_exit_code"],
             b"Exited with: 9\n", 9),
            ("-t 05", ["-l", la, "-s", st, "-t", "05"], b"Exited with: 18\n", 18),
            ("-t 5x", ["-l", la, "-s", st, "-t", "5x"], b"Exited with: 18\n", 18),
            ("-t empty", ["-l", la, "-s", st, "-t", ""], b"Exited with: 18\n", 18),
            ("-t without argument", ["-l", la, "-s", st, "-t"], b"Exited with: 18\n", 18),
            ("unknown option", ["-l", la, "-s", st, "-x"], b"Exited with: 18\n", 18),
            ("other case", ["-L", la, "-s", st], b"Exited with: 18\n", 18),
            ("two dashes", ["--l", la, "-s", st], b"Exited with: 18\n", 18),
            ("-l takes -s as its path", ["-l", "-s", st], b"Exited with: 18\n", 18),
            ("-s without argument", ["-l", la, "-s"], b"Exited with: 18\n", 18),
            ("-cmdlog without argument", ["-l", la, "-s", st, "-cmdlog"], b"Exited with: 18\n", 18),
            ("empty -l", ["-l", "", "-s", st], b"Exited with: 17\n", 17),
            ("-s missing", ["-l", la], b"Exited with: 17\n", 17),
            ("status dir cannot be made", ["-l", la, "-s", os.path.join(blocker, "st"), "-t", "5"],
             b"Exited with: 20\n", 20),
        ]
        for name, args, out, code in cases:
            with self.subTest(name):
                r = run_tarvik(*args)
                self.assertEqual((r.stdout, r.returncode), (out, code))
                self.assertEqual(r.stderr, b"")

    def test_no_file_can_be_created_gives_21(self):
        ws = self.ws
        ws.write_agreements()
        os.makedirs(ws.st)
        os.chmod(ws.root, 0o755)
        os.chmod(ws.st, 0o555)
        r = run_tarvik("-l", ws.la, "-s", ws.st, "-t", "5", **unprivileged())
        self.assertEqual((r.stdout, r.returncode), (b"Exited with: 21\n", 21))
        self.assertEqual(os.listdir(ws.st), [])

    def test_unreadable_information_file_fails_the_run(self):
        # An information file that is there but cannot be read is not silently left out.
        ws = self.ws
        ws.write_agreements()
        ws.write_la_file("LI_cs", "Information.\n")
        os.chmod(os.path.join(ws.la, "LI_cs"), 0)
        os.chmod(ws.root, 0o755)
        os.makedirs(ws.st)
        os.chmod(ws.st, 0o777)
        r = run_tarvik("-l", ws.la, "-s", ws.st, "-t", "5", **unprivileged())
        self.assertEqual((r.stdout, r.returncode), (b"Exited with: 15\n", 15))
        self.assertEqual(os.listdir(ws.license_file("")), [])  # Czech first: nothing written
        r = run_tarvik("-l", ws.la, "-s", ws.st, "-setlang", "cs", input=b"1\n", **unprivileged())
        self.assertEqual((r.stdout, r.returncode), (b"Exited with: 11\n", 11))

    def test_empty_agreement_file_gives_23(self):
        self.ws.write_agreements()
        self.ws.write_la_file("LA_en", "")
        r = run_tarvik("-l", self.ws.la, "-s", self.ws.st, input=b"1\n")
        self.assertEqual((r.stdout, r.returncode), (b"Exited with: 23\n", 23))
        self.assertFalse(os.path.exists(self.ws.license_file("status.dat")))

    def test_missing_agreement_file(self):
        self.ws.write_agreements(skip=("tr",))
        r = run_tarvik("-l", self.ws.la, "-s", self.ws.st, input=b"1\n")
        self.assertEqual((r.stdout, r.returncode), (MISSING + b"Exited with: 11\n", 11))
        self.assertFalse(os.path.exists(self.ws.license_file("status.dat")))

    def test_status_probe_leaves_a_planted_link_alone(self):
        self.ws.write_agreements()
        os.makedirs(self.ws.st)
        victim = self.ws.path("victim")
        os.symlink(victim, os.path.join(self.ws.st, "status.dat"))
        r = run_tarvik("-l", self.ws.la, "-s", self.ws.st, "-t", "5")
        self.assertEqual(r.returncode, 9)
        self.assertFalse(os.path.exists(victim))
        self.assertTrue(os.path.islink(os.path.join(self.ws.st, "status.dat")))


class AcceptanceTest(WorkspaceTest):
    def texts(self):
        # Each language's text names its code and carries letters beyond ASCII.
        return {code: f"{code}: Licen\u010dn\u00ed ujedn\u00e1n\u00ed \u65e5\u672c \U0001D400\n" for code in LANGUAGES}

    def test_preset_writes_status_and_thirteen_copies_from_every_encoding(self):
        ws = self.ws
        texts = self.texts()
        forms = ["le-bom", "be-bom", "be"]
        for i, code in enumerate(LANGUAGES):
            ws.write_la_file(f"LA_{code}", texts[code], forms[i % 3])
        ws.write_la_file("LI_fr", "Information fran\u00e7aise\n", "be")
        ws.write_la_file("non_velmor_license", "Other terms\n", "be-bom")
        ws.write_la_file("notices", "Notices \u00a9\n", "le-bom")
        locpath = locale_dir()
        r = run_tarvik("-l", ws.la, "-s", ws.st, "-t", "5",
                       env=clean_env(LANG="de_DE.UTF-8", LOCPATH=locpath, TZ="UTC"))
        self.assertEqual((r.stdout, r.returncode), (b"", 9))
        self.assertValidStatusFile(ws.license_file("status.dat"))
        with open(ws.license_file("status.dat"), "rb") as f:
            stamp = f.readline().decode("ascii")
        written = datetime.datetime.strptime(stamp, "#%a %b %d %H:%M:%S UTC %Y\n")
        now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
        self.assertLess(abs((now - written).total_seconds()), 300, stamp)
        expected = {f"{COPY_NAMES[c]}.txt": texts[c].encode() for c in LANGUAGES}
        expected["French.txt"] += "Information fran\u00e7aise\n".encode()
        expected["non_velmor_license.txt"] = b"Other terms\n"
        expected["notices.txt"] = "Notices \u00a9\n".encode()
        self.assertEqual(sorted(os.listdir(os.path.join(ws.st, "license"))), sorted(list(expected) + ["status.dat"]))
        for name, content in expected.items():
            with self.subTest(name):
                self.assertEqual(ws.read_license_file(name), content)

    def test_copies_across_block_boundaries(self):
        # Copies are converted in blocks of 64Ki units: a pair cut by a block's end is still one
        # character, a lone surrogate still becomes U+FFFD and a unit U+FFFF still ends the text,
        # in the copy of the agreement with its information file behind it alike.
        block = 64 * 1024
        lead, trail = "\ud83d", "\ude00"
        cases = [
            ("pair across a block end", "a" * (block - 1) + lead + trail + "z", "a" * (block - 1) + "\U0001F600z"),
            ("lone lead at a block end", "a" * (block - 1) + lead + "x", "a" * (block - 1) + "\ufffdx"),
            ("lone lead at the file end", "b" * (2 * block - 1) + lead, "b" * (2 * block - 1) + "\ufffd"),
            ("U+FFFF ends the text", "c" * (block + 5) + "\uffff" + "d" * 10, "c" * (block + 5)),
        ]
        for name, text, copy in cases:
            with self.subTest(name):
                self.ws.write_agreements()
                raw = b"\xff\xfe" + text.encode("utf-16-le", "surrogatepass")
                for code in ("en", "ja"):
                    with open(os.path.join(self.ws.la, f"LA_{code}"), "wb") as f:
                        f.write(raw)
                self.ws.write_la_file("LI_ja", "tail\n", "be")
                r = run_tarvik("-l", self.ws.la, "-s", self.ws.st, "-t", "5", env=clean_env(LANG="C.UTF-8"))
                self.assertEqual(r.returncode, 9)
                self.assertEqual(self.ws.read_license_file("English.txt"), copy.encode())
                self.assertEqual(self.ws.read_license_file("Japanese.txt"), (copy + "tail\n").encode())

    def test_copy_joins_a_pair_split_between_agreement_and_information_file(self):
        # The copy of an agreement and its information file is one text: a pair whose lead ends the
        # one and whose trail starts the other is one character, also behind a full block; a lead
        # with nothing to join still becomes U+FFFD.
        block = 64 * 1024
        lead, trail = "\ud83d", "\ude00"
        cases = [
            ("pair split between the files", "a" + lead, trail + "z\n", "a\U0001F600z\n"),
            ("split behind a full block", "a" * block + lead, trail, "a" * block + "\U0001F600"),
            ("split where U+FFFF ends the agreement", "a" + lead + "\uffffdropped", trail, "a\U0001F600"),
            ("lead before an information file without a trail", "a" + lead, "z", "a\ufffdz"),
            ("lead before an empty information file", "a" + lead, "", "a\ufffd"),
            ("trail alone at the information file's start", "a", trail + "z", "a\ufffdz"),
        ]
        for name, agreement_text, information_text, copy in cases:
            with self.subTest(name):
                self.ws.write_agreements()
                for file_name, text in (("LA_en", agreement_text), ("LI_en", information_text)):
                    with open(os.path.join(self.ws.la, file_name), "wb") as f:
                        f.write(b"\xfe\xff" + text.encode("utf-16-be", "surrogatepass"))
                r = run_tarvik("-l", self.ws.la, "-s", self.ws.st, "-t", "5", env=clean_env(LANG="C.UTF-8"))
                self.assertEqual(r.returncode, 9)
                self.assertEqual(self.ws.read_license_file("English.txt"), copy.encode())
                if len(copy) < 10:  # the screen shows the same text
                    shutil.rmtree(self.ws.st)
                    r = run_tarvik("-l", self.ws.la, "-s", self.ws.st, input=b"1\n", env=clean_env(LANG="C.UTF-8"))
                    self.assertEqual(r.returncode, 9)
                    self.assertTrue(r.stdout.startswith(copy.rstrip("\n").encode() + b"\n"), r.stdout[:40])

    def test_master_status_file(self):
        ws = self.ws
        ws.write_agreements()
        master = ws.path("master", "group")
        r = run_tarvik("-l", ws.la, "-s", ws.st, "-m", master, "-t", "5")
        self.assertEqual(r.returncode, 9)
        self.assertValidStatusFile(os.path.join(master, "status.dat"))
        self.assertValidStatusFile(ws.license_file("status.dat"))

    def test_valid_master_status_file_accepts_and_writes_the_copies(self):
        ws = self.ws
        ws.write_agreements()
        master = ws.path("master")
        os.makedirs(master)
        with open(os.path.join(master, "status.dat"), "w") as f:
            f.write("Status=9\n")
        r = run_tarvik("-l", ws.la, "-s", ws.st, "-m", master)
        self.assertEqual((r.stdout, r.returncode), (b"", 9))
        self.assertEqual(ws.read_license_file("English.txt"), b"Agreement text (en).\n")

    def test_copy_under_an_iso_8859_1_locale(self):
        ws = self.ws
        ws.write_agreements(lambda code: f"{code} Gr\u00fc\u00dfe \u010c\u65e5\n")
        r = run_tarvik("-l", ws.la, "-s", ws.st, "-t", "5",
                       env=clean_env(LC_ALL="de_DE.ISO-8859-1", LOCPATH=locale_dir()))
        self.assertEqual(r.returncode, 9)
        self.assertEqual(ws.read_license_file("German.txt"), b"de Gr\xfc\xdfe \x1a\x1a\n")
        self.assertEqual(ws.read_license_file("Czech.txt"), b"cs Gr\xfc\xdfe \x1a\x1a\n")

    def test_codeset_without_a_converter_writes_utf8(self):
        ws = self.ws
        ws.write_agreements(lambda code: f"{code} Gr\u00fc\u00dfe\n")
        r = run_tarvik("-l", ws.la, "-s", ws.st, "-t", "5", "-show_exit_code",
                       env=clean_env(LC_ALL="hy_AM.ARMSCII-8", LOCPATH=locale_dir()))
        self.assertEqual((r.stdout, r.returncode), (b"Exited with: 9\n", 9))
        self.assertEqual(ws.read_license_file("English.txt"), "en Gr\u00fc\u00dfe\n".encode())

    def test_status_file_validity_decides_without_asking(self):
        # A valid status file accepts at once; otherwise the viewer asks and, with no answer,
        # the run ends declined.
        cases = [
            ("valid", b"#Wed Dec 16 05:55:56 UTC 2026\nStatus=9\n", 9),
            ("comment, empty line, status, no final newline", b"# x\n\nStatus=9", 9),
            ("trailing blank", b"Status=9 \n", 3),
            ("leading zero", b"Status=09\n", 3),
            ("lower case", b"status=9\n", 3),
            ("CRLF", b"Status=9\r\n", 3),
            ("NUL after the 9", b"Status=9\0\n", 3),
            ("NUL and more after the 9, no final newline", b"Status=9\0junk", 3),
            ("a line of one NUL is not empty", b"\0\nStatus=9\n", 3),
            ("over-long comment", b"#" + b"c" * 79 + b"\nStatus=9\n", 3),
            ("comments only", b"# a\n# b\n", 3),
            ("empty", b"", 3),
        ]
        self.ws.write_agreements()
        os.makedirs(os.path.join(self.ws.st, "license"))
        for name, content, code in cases:
            with self.subTest(name):
                with open(self.ws.license_file("status.dat"), "wb") as f:
                    f.write(content)
                r = run_tarvik("-l", self.ws.la, "-s", self.ws.st, "-show_exit_code", input=b"")
                self.assertEqual(r.returncode, code)
                self.assertTrue(r.stdout.endswith(b"Exited with: %d\n" % code))
                if code == 9:
                    self.assertEqual(r.stdout, b"Exited with: 9\n")
                    self.assertValidStatusFile(self.ws.license_file("status.dat"))
                else:
                    with open(self.ws.license_file("status.dat"), "rb") as f:
                        self.assertEqual(f.read(), content)


class LanguageAndDebugTest(WorkspaceTest):
    def run_debug(self, *args, **env):
        return run_tarvik("-l", self.ws.la, "-s", self.ws.st, "-t", "5", "-debug", *args,
                          env=clean_env(**env))

    def test_language_choice(self):
        self.ws.write_agreements()
        cases = [
            ("LANG", dict(LANG="de_DE.UTF-8"), [], "de"),
            ("LC_ALL over LANG", dict(LANG="de_DE.UTF-8", LC_ALL="fr_FR.UTF-8"), [], "fr"),
            ("C locale", dict(LANG="C"), [], "en"),
            ("Danish falls back", dict(LANG="da_DK.UTF-8"), [], "en"),
            ("Traditional Chinese locale", dict(LANG="zh_TW.UTF-8"), [], "zh"),
            ("Kashubian begins like Czech", dict(LANG="csb_PL.UTF-8"), [], "cs"),
            ("-setlang", dict(LANG="C"), ["-setlang", "ja_JP"], "ja"),
            ("-setlang names the locale's language", dict(LANG="C"), ["-setlang", "csb_PL"], "csb"),
            ("-setlang unusable keeps the locale's", dict(LANG="it_IT"), ["-setlang", "da"], "it"),
        ]
        for name, env, args, code in cases:
            with self.subTest(name):
                r = self.run_debug(*args, **env)
                self.assertEqual(r.returncode, 9)
                lines = r.stderr.decode().splitlines()
                chosen = [l for l in lines if l.startswith("DEBUG: Using resource for language ")
                          or l.startswith("DEBUG: Using locale/resource for language ")]
                self.assertTrue(chosen, r.stderr)
                self.assertTrue(chosen[-1].endswith(" " + code), chosen)
        r = self.run_debug(LANG="da_DK.UTF-8")
        self.assertIn(b"DEBUG: Defaulting to English locale/resource\n", r.stderr)

    def test_setlang_needs_the_agreement_file(self):
        self.ws.write_agreements()
        os.remove(os.path.join(self.ws.la, "LA_ko"))
        r = self.run_debug("-setlang", "ko_KR", LANG="C")
        self.assertIn(b"DEBUG: Could not set locale, license not available for language ko\n", r.stderr)
        self.assertIn(b"DEBUG: Using resource for language en\n", r.stderr)
        # A language without a text object has no agreement file either, and is reported so.
        r = self.run_debug("-setlang", "da_DK", LANG="C")
        self.assertIn(b"DEBUG: Could not set locale, license not available for language da\n", r.stderr)
        self.assertNotIn(b"Could not setLocale", r.stderr)
        # With its file present, the missing text object is what is reported.
        self.ws.write_la_file("LA_da", "Dansk.\n")
        r = self.run_debug("-setlang", "da_DK", LANG="C")
        self.assertIn(b"DEBUG: No resource found for language da\nDEBUG: Could not setLocale for language da\n",
                      r.stderr)

    def test_debug_destinations(self):
        ws = self.ws
        ws.write_agreements()
        log = ws.path("debug.log")
        start = b"DEBUG: TARVIK version v1.0 Release 1 started\n"
        # -debug with a file
        r = run_tarvik("-l", ws.la, "-s", ws.st, "-t", "5", "-debug", log)
        self.assertEqual((r.stderr, r.returncode), (b"", 9))
        with open(log, "rb") as f:
            content = f.read()
        self.assertTrue(content.startswith(start), content[:200])
        self.assertIn(b"DEBUG: Tool invoked as: ", content)
        self.assertTrue(all(l.startswith(b"DEBUG: ") for l in content.splitlines()))
        # -debug followed by an option: standard error, and the option still counts
        r = run_tarvik("-debug", "-l", ws.la, "-s", ws.st, "-t", "5")
        self.assertEqual(r.returncode, 9)
        self.assertTrue(r.stderr.startswith(start))
        # TARVIK_DEBUG empty: standard error; set to a path: that file, truncated
        r = run_tarvik("-l", ws.la, "-s", ws.st, "-t", "5", env=clean_env(LANG="C", TARVIK_DEBUG=""))
        self.assertTrue(r.stderr.startswith(start))
        with open(log, "wb") as f:
            f.write(b"old content\n")
        r = run_tarvik("-l", ws.la, "-s", ws.st, "-t", "5", env=clean_env(LANG="C", TARVIK_DEBUG=log))
        self.assertEqual(r.stderr, b"")
        with open(log, "rb") as f:
            self.assertTrue(f.read().startswith(start))
        # a debug file that cannot be opened: standard error
        r = run_tarvik("-l", ws.la, "-s", ws.st, "-t", "5", "-debug", ws.path("no", "such", "dir"))
        self.assertTrue(r.stderr.startswith(start))

    def test_usage_in_debug_mode_only(self):
        r = run_tarvik("-debug", "-bogus")
        self.assertEqual(r.returncode, 18)
        err = r.stderr.decode()
        self.assertIn("DEBUG: Unknown option : -bogus\n", err)
        self.assertIn(" version v1.0 Release 1\n", err)
        self.assertIn("DEBUG:   -t <status>         = \n", err)
        self.assertIn("DEBUG:   -debug {<filename>} = Output debug messages to stderr or specified filename\n", err)
        self.assertNotIn("-cmdlog", err.split("Unknown option")[1])
        self.assertEqual(run_tarvik("-bogus").stderr, b"")

    def test_break_trace_alone(self):
        ws = self.ws
        ws.write_agreements()
        trace = ws.path("trace.log")
        r = run_tarvik("-l", ws.la, "-s", ws.st, "-debugBreakText", trace, input=b"1\n")
        self.assertEqual(r.returncode, 9)
        with open(trace, "rb") as f:
            lines = f.read().splitlines()
        self.assertIn(b"DEBUG: Got string 1: 'Agreement text (en).'", lines)
        self.assertTrue(all(l.startswith(b"DEBUG: ") for l in lines))
        self.assertFalse(any(b"TARVIK version" in l for l in lines))


if __name__ == "__main__":
    unittest.main()
