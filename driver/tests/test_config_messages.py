"""End-to-end: configuration errors and numbered messages of the real zrc."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("NORDA_TESTING_DIR", ""), "zrc"))
from zrctest import MSG_DIR, Sandbox  # noqa: E402


class ConfigErrors(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()

    def tearDown(self):
        self.box.cleanup()

    def test_missing_file_without_catalog(self):
        missing = os.path.join(self.box.root, "nope.cfg")
        r = self.box.run("-c", "a.c", env={"ZR_CONFIG": missing})
        self.assertEqual(r.returncode, 41)
        self.assertEqual(r.stderr.splitlines(), [
            self.box.prog + ": (E) cannot retrieve message number 7326-238",
            f"(E) Configuration file {missing} does not exist",
            self.box.prog + ": (E) cannot retrieve message number 7326-270",
            "(E) You may use the qop_configure tool to create a configuration file.",
        ])
        self.assertEqual(self.box.tmp_left(), [])

    def test_missing_file_with_catalog_on_nlspath(self):
        missing = os.path.join(self.box.root, "nope.cfg")
        r = self.box.run("a.c", env={"ZR_CONFIG": missing, "NLSPATH": MSG_DIR + "/%N"})
        self.assertEqual(r.returncode, 41)
        prog = self.box.prog
        self.assertEqual(r.stderr.splitlines(), [
            f"{prog}: 7326-238 (S) Cannot open the configuration file {missing}.",
            f"{prog}: 7326-270 (S) Use the qop_configure tool to create a configuration file.",
        ])

    def test_user_file_missing(self):
        r = self.box.run("a.c", ZRC_USR_CONFIG="/nonexistent/user.cfg", NLSPATH=MSG_DIR + "/%N")
        self.assertEqual(r.returncode, 41)
        self.assertEqual(r.stderr.splitlines(),
                         [f"{self.box.prog}: 7326-238 (S) Cannot open the configuration file /nonexistent/user.cfg."])

    def test_relative_user_file_warns(self):
        self.box.file("user.cfg", "zrc:\n\tuse = zrc\n\n")
        r = self.box.run("-#", "-c", "a.c", ZRC_USR_CONFIG="user.cfg", NLSPATH=MSG_DIR + "/%N")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("7326-283 (W) The user configuration path user.cfg is not absolute.", r.stderr)

    def test_unreadable_file_after_the_relative_path_warning(self):
        # A directory opens and has a size, but cannot be read: the warning about the relative path
        # comes first, then the read failure ends the run.
        os.mkdir(os.path.join(self.box.work, "userdir"))
        prog = self.box.prog
        for path, lines in [
            ("userdir", [f"{prog}: 7326-283 (W) The user configuration path userdir is not absolute.",
                         f"{prog}: 7326-202 (S) The configuration file userdir could not be read completely."]),
            (os.path.join(self.box.work, "userdir"),
             [f"{prog}: 7326-202 (S) The configuration file {self.box.work}/userdir could not be read completely."]),
        ]:
            with self.subTest(path=path):
                r = self.box.run("-c", "a.c", ZRC_USR_CONFIG=path, NLSPATH=MSG_DIR + "/%N")
                self.assertEqual(r.returncode, 253, r.stderr)
                self.assertEqual(r.stderr.splitlines(), lines)
                self.assertEqual(self.box.tmp_left(), [])

    def test_errors_table(self):
        cfg = self.box.config
        cases = [
            # (config text, stanza, args, exit, expected stderr line without program name)
            ("zrc:\n\tx = 1\n", "cc", [], 40, f'7326-203 (S) The configuration file {cfg} has no stanza named "cc".'),
            ("A:\n\tuse = B\n\nB:\n\tuse = A\n", "A", [], 41,
             f'7326-204 (S) In the configuration file {cfg} the stanza "A" is reached twice through "use".'),
            ("zrc:\n\tcppopt = D:\n", "zrc", ["a.c"], 40,
             '7326-206 (S) The value of attribute cppopt must be enclosed in double quotes: D:'),
            ('zrc:\n\tcppopt = "D:"x\n', "zrc", ["a.c"], 40,
             '7326-206 (S) The value of attribute cppopt must be enclosed in double quotes: D:"x'),
            ("zrc:\n\tx = 1\n", "zrc", ["-F"], 40, "7326-208 (S) The option -F needs an argument."),
            ("zrc:\n\tx = 1\n", "zrc", ["-F", "-c"], 40, "7326-208 (S) The option -F needs an argument."),
            ("zrc:\n\tx = 1\n", "zrc", [f"-F{cfg}:"], 40,
             f'7326-203 (S) The configuration file {cfg} has no stanza named "".'),
        ]
        for text, stanza, args, code, line in cases:
            with self.subTest(line=line):
                self.box.write_config(text)
                r = self.box.run(*args, stanza=stanza, NLSPATH=MSG_DIR + "/%N")
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertEqual(r.stderr.splitlines(), [f"{self.box.prog}: {line}"])
                self.assertEqual(self.box.tmp_left(), [])

    def test_zr_config_stanza_only_keeps_file(self):
        # Each half of ZR_CONFIG and -F replaces only itself; stanza zrC selects the C++ personality.
        cfg = self.box.config
        default = "/opt/velmorcmp/zrc/kvt/0.9/etc/qop.cfg"
        cases = [
            # (ZR_CONFIG, extra arguments, exit, C++ options in the C front end, message 38 path)
            (":zrC", [], 41, False, default),
            (":zrC", [f"-F{cfg}"], 0, True, None),
            (f"{cfg}:zrC", [], 0, True, None),
            (f"{cfg}:zrC", ["-F:zrc"], 0, False, None),
            (f"{cfg}:zrC", ["-F", f"{cfg}:zrc", "-F:zrC"], 0, True, None),
        ]
        for zr_config, args, code, cxx, missing in cases:
            with self.subTest(zr_config=zr_config, args=args):
                r = self.box.run("-#", "-c", *args, "a.c", env={"ZR_CONFIG": zr_config, "NLSPATH": MSG_DIR + "/%N"})
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertEqual("zrcentry,-qlanglvl=extc89," in r.stdout, cxx)
                if missing:
                    self.assertIn(f"7326-238 (S) Cannot open the configuration file {missing}.", r.stderr)


class Messages(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()

    def tearDown(self):
        self.box.cleanup()

    def test_warning_id_and_severity_letter(self):
        r = self.box.run("-#", "-zfoo", "x.o")
        self.assertIn(f"{self.box.prog}: 7326-216 (W) The option -zfoo is not recognised and is passed to the linker.",
                      r.stderr.splitlines())

    def test_program_name_as_typed(self):
        r = self.box.run("-#", "-zfoo", "x.o")
        self.assertTrue(r.stderr.startswith(self.box.prog + ": "))
        self.assertTrue(os.path.isabs(self.box.prog))

    def test_suppression_by_id(self):
        r = self.box.run("-#", "-qsuppress=7326-216", "-zfoo", "x.o")
        self.assertNotIn("7326-216", r.stderr)
        r = self.box.run("-#", "-qsuppress=7326-216", "-qnosuppress", "-zfoo", "x.o")
        self.assertIn("7326-216", r.stderr)

    def test_bad_suppress_id_warns(self):
        r = self.box.run("-#", "-c", "-qsuppress=1234-567:12x4-5678", "a.c")
        self.assertIn("7326-210 (W) The option qsuppress has an unsupported value.", r.stderr)
        self.assertIn("-qsuppress=1234-567,", r.stdout)

    def test_truncation_of_long_text(self):
        prog_len = len(os.path.join(os.environ.get("NORDA_BIN_DIR", ""), "zrc"))
        fixed = len("7326-216 (W) The option - is not recognised and is passed to the linker.")
        for extra, truncated in ((0, False), (1, True)):
            with self.subTest(extra=extra):
                body = "z" * (8169 - prog_len - fixed + extra)
                r = self.box.run("-#", "-" + body, "x.o")
                line = [l for l in r.stderr.splitlines() if "7326-216" in l][0]
                self.assertEqual(line.endswith("... (output truncated)"), truncated)
                if not truncated:
                    self.assertEqual(len(line), prog_len + 2 + 8169 - prog_len)

    def test_catalog_directory_from_configuration(self):
        # The configured message directory counts from the end of the configuration on; the first
        # message opens the catalogs, so one from the configured options never sees that directory.
        prog = self.box.prog
        cases = [
            ("", [f"{prog}: 7326-216 (W) The option -zfoo is not recognised and is passed to the linker."]),
            ("\toptions = -zbad\n", [f"{prog}: (E) cannot retrieve message number 7326-215",
                                      f"{prog}: (E) cannot retrieve message number 7326-216"]),
        ]
        for extra, lines in cases:
            with self.subTest(extra=extra):
                self.box.write_config(self.box.default_stanzas(extra))
                r = self.box.run("-#", "-zfoo", "x.o")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr.splitlines(), lines)

    def test_catalog_text_with_wrong_conversions_falls_back(self):
        bad = os.path.join(self.box.root, "bad.msg")
        with open(bad, "w") as f:
            f.write("$set 5\n16 7326-216 bad %d %n %s\n")
        cat = os.path.join(self.box.root, "qopdmsg.cat")
        os.system(f"gencat {cat} {bad}")
        r = self.box.run("-#", "-zfoo", "x.o", NLSPATH=self.box.root + "/%N")
        self.assertIn(f"{self.box.prog}: (E) cannot retrieve message number 7326-216", r.stderr.splitlines())


if __name__ == "__main__":
    unittest.main()
