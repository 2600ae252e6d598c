"""End-to-end: compiles, assembly with the real PowerPC assembler, extra objects, listings."""
import os
import re
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("NORDA_TESTING_DIR", ""), "zrc"))
from zrctest import MSG_DIR, Sandbox  # noqa: E402

PPC_AS = "/usr/bin/powerpc-linux-gnu-as"
ASM = "\t.text\n\t.globl f\nf:\n\tli 3,0\n\tblr\n"


def elf_header(path):
    with open(path, "rb") as f:
        head = f.read(20)
    return head[4], head[5], struct.unpack(">H", head[18:20])[0]


def exec_line(program, args):
    return "exec: " + program + "(" + "".join(a + "," for a in [program] + args) + "NULL) "


class HashOutput(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()

    def tearDown(self):
        self.box.cleanup()

    def temps(self, out):
        found = {}
        for prefix in ("zrcW0", "zrcW1", "zrcW2", "zrcAS", "zrcL"):
            m = re.search(r"(/[^,( ]*/" + prefix + r"[A-Za-z0-9]{6})", out)
            found[prefix] = m.group(1) if m else None
        return found

    def test_c_compile_exact(self):
        r = self.box.run("-#", "-c", "a.c")
        self.assertEqual(r.returncode, 0, r.stderr)
        t = self.temps(r.stdout)
        e = self.box.exe
        w0, w1, w2, asf, lst = t["zrcW0"], t["zrcW1"], t["zrcW2"], t["zrcAS"], t["zrcL"]
        expected = [
            f"exec: export(export,ZR_CONFIG={self.box.config}:zrc,NULL) ",
            f"exec: export(export,ZR_ASMOBJFILES={asf},NULL) ",
            f'exec: export(export,ZR_DIS={e}/dis -o "a.s" "a.o",NULL) ',
            exec_line(f"{e}/zrcentry", [f"-qasm_as={e}/as", "-qc_stdinc=/include", "-qgcc_c_stdinc=/include",
                                        "-qcomplexgccincl=/include", "-qqop_include_path=/include", "-oa.o", "a.c",
                                        w0, w1, "/dev/null", lst + "F.lst", "/dev/null", w2]),
            f"exec: export(export,ZR_BACKEND={e}/zrCcode,NULL) ",
            f"exec: export(export,ZR_LINKER={e}/ld,NULL) ",
            exec_line(f"{e}/zrCcode", [w0, w1, "a.o", lst + "B.lst", w2]),
            f"unlink: {asf}",
            f"unlink: {lst}",
            f"unlink: {w0}",
            f"unlink: {w1}",
            f"unlink: {w2}",
        ]
        self.assertEqual(r.stdout.splitlines(), expected)
        self.assertEqual(self.box.calls(), [])

    def test_cxx_personality_compiles_cxx_first(self):
        self.box.file("a.cc", "int x;\n")
        self.box.file("b.c", "int y;\n")
        r = self.box.run("-c", "b.c", "a.cc", stanza="zrC")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.box.roles(), ["cxxfront", "backend", "cfront", "backend"])
        c = self.box.call("cfront")["argv"]
        self.assertEqual(c[1:5], ["-qlanglvl=extc89", "-qcpluscmt", "-qkeyword=inline", "-qansialias"])
        self.assertEqual(r.stdout.splitlines()[:1], ["a.cc:"])
        self.assertEqual(self.box.tmp_left(), [])

    def test_second_source_sees_s_twice(self):
        self.box.file("a.c")
        self.box.file("b.c")
        r = self.box.run("-S", "a.c", "b.c")
        self.assertEqual(r.returncode, 0, r.stderr)
        second = self.box.call("cfront", 1)["argv"]
        self.assertEqual(second.count("-S"), 2)

    def test_ipa_compile_step(self):
        self.box.file("a.c")
        r = self.box.run("-O4", "-c", "a.c")
        self.assertEqual(r.returncode, 0, r.stderr)
        ipa = self.box.call("ipa")
        self.assertEqual(ipa["argv"][1], "-comp")
        self.assertNotIn("-qipa=noobject", ipa["argv"])
        self.assertIn("ZR_BE_LISTING", ipa["env"])
        self.assertEqual(self.box.call("cfront")["argv"][1], "-qalias=global")
        self.assertEqual(self.box.tmp_left(), [])


class QSuboptionsEndToEnd(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.box.file("a.c")

    def tearDown(self):
        self.box.cleanup()

    def test_distribution_table(self):
        # (options, option to look for, roles that must get it, roles that must not)
        cases = [
            (["-c", "-qfoo"], "-qfoo", ["cfront", "backend"], []),
            (["-c", "-q64"], "-q64", ["cfront"], ["backend"]),
            (["-O4", "-qarch=pwr"], "-qarch=pwr", ["cfront", "ipa:comp", "ipa:link"], ["backend"]),
            (["-O4", "-qfoo"], "-qfoo", ["cfront", "ipa:comp"], ["ipa:link"]),
            (["-O5"], "-qipa=level=2", ["ipa:comp", "ipa:link"], ["cfront"]),
        ]
        for args, option, present, absent in cases:
            with self.subTest(args=args):
                if os.path.exists(self.box.log):
                    os.unlink(self.box.log)
                r = self.box.run(*args, "a.c")
                self.assertEqual(r.returncode, 0, r.stderr)
                argvs = {}
                for call in self.box.calls():
                    role = call["role"]
                    if role == "ipa":
                        role += ":comp" if "-comp" in call["argv"] else ":link"
                    argvs[role] = call["argv"]
                for role in present:
                    self.assertIn(option, argvs[role], role)
                for role in absent:
                    self.assertNotIn(option, argvs.get(role, []), role)
                self.assertEqual(self.box.tmp_left(), [])

    def test_suppress_applies_to_later_messages_only(self):
        r = self.box.run("-#", "-qsuppress=7326-216", "-zfoo", "x.o")
        self.assertNotIn("7326-216", r.stderr)
        r = self.box.run("-#", "-zfoo", "-qsuppress=7326-216", "x.o")
        self.assertIn("7326-216", r.stderr)


class FrontEndOptimisation(unittest.TestCase):
    """High-order transformation, interprocedural analysis or parallelisation without an
    optimisation level give the front end "-O2"; in kvt mode only when one of them was asked for."""

    def setUp(self):
        self.box = Sandbox()
        self.box.file("a.c")

    def tearDown(self):
        self.box.cleanup()

    def test_o2_rule(self):
        kvt = "\tnorda_mode = kvt\n"
        # (configuration lines, options, how many "-O2" the front end gets)
        cases = [
            ("", [], 0),
            ("", ["-qhot"], 1),
            ("", ["-qipa"], 1),
            ("", ["-qsmp"], 1),
            ("", ["-qhot", "-O3"], 0),
            ("", ["-O", "-qsmp"], 0),
            ("", ["-qhot", "-O0"], 1),
            (kvt, [], 0),
            (kvt, ["-qsmp"], 1),
            (kvt, ["-qhot"], 1),
            (kvt, ["-qipa"], 1),
        ]
        for config, args, count in cases:
            with self.subTest(config=config, args=args):
                self.box.write_config(self.box.default_stanzas(config))
                if os.path.exists(self.box.log):
                    os.unlink(self.box.log)
                r = self.box.run("-c", *args, "a.c")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.box.call("cfront")["argv"].count("-O2"), count)


class Checker(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.box.file("a.c")

    def tearDown(self):
        self.box.cleanup()

    def test_default_checker_arguments_and_status(self):
        path = self.box.exe + ":" + os.environ.get("PATH", "")
        r = self.box.run("-c", "-qdebug=checkilcode", "a.c", PATH=path)
        self.assertEqual(r.returncode, 0, r.stderr)
        argv = self.box.call("checker")["argv"]
        front = self.box.call("cfront")["argv"]
        w0, w1, w2 = front[-6], front[-5], front[-1]
        self.assertEqual(os.path.basename(argv[0]), "vorq29")
        self.assertEqual(argv[1:8], [w0, "-", w1, w2, "-C", "-A", "i-in-b"])
        self.assertEqual(argv[8], "-o")
        self.assertIn("/zrcDW", argv[9])
        self.assertIn("backend", self.box.roles())
        r = self.box.run("-c", "-qdebug=checkilcode", "a.c", PATH=path, ZRC_STANDIN_EXIT_CHECKER="3")
        self.assertEqual(r.returncode, 103)
        self.assertEqual(self.box.tmp_left(), [])

    def test_checker_status_clamped(self):
        path = self.box.exe + ":" + os.environ.get("PATH", "")
        r = self.box.run("-c", "-qdebug=checkilcode=vorq29 -X", "a.c", PATH=path, ZRC_STANDIN_EXIT_CHECKER="200")
        self.assertEqual(r.returncode, 255)
        argv = self.box.call("checker")["argv"]
        self.assertEqual(argv[5:], ["-X"])


class Assembly(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.box.write_config(self.box.default_stanzas().replace(f"as = {self.box.exe}/as", f"as = {PPC_AS}"))
        self.box.file("a.s", ASM)
        self.box.file("b.s", ASM.replace("f", "g"))
        self.box.file("c.S", "#define X 1\n" + ASM.replace("f", "h"))

    def tearDown(self):
        self.box.cleanup()

    def test_real_assembler_32_and_64(self):
        for args, cls, machine in ((["-c", "a.s"], 1, 20), (["-q64", "-c", "a.s"], 2, 21)):
            with self.subTest(args=args):
                r = self.box.run(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(elf_header(os.path.join(self.box.work, "a.o")), (cls, 2, machine))
                self.assertEqual(self.box.tmp_left(), [])

    def test_flags_accumulate(self):
        r = self.box.run("-v", "-c", "a.s", "b.s")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = [l for l in r.stdout.splitlines() if l.startswith(f"exec: {PPC_AS}(")]
        self.assertEqual(lines[0], exec_line(PPC_AS, ["-o", "a.o", "-a32", "-mppc64", "a.s"]))
        self.assertEqual(lines[1], exec_line(PPC_AS, ["-o", "b.o", "-a32", "-mppc64", "-a32", "-mppc64", "b.s"]))

    def test_capital_s_preprocessed_then_assembled(self):
        r = self.box.run("-v", "-c", "c.S")
        self.assertEqual(r.returncode, 0, r.stderr)
        front = self.box.call("cfront")["argv"]
        self.assertEqual(front[1:3], ["-E", "-qxflag=lang-asm"])
        asm = [l for l in r.stdout.splitlines() if l.startswith(f"exec: {PPC_AS}(")][0]
        self.assertRegex(asm, r"-o,c\.o,-a32,-mppc64,[^,]*/zrcS0[A-Za-z0-9]{6}\.s,NULL")
        self.assertTrue(any(l.startswith(">") and l.endswith(".s") for l in r.stdout.splitlines()))
        self.assertEqual(elf_header(os.path.join(self.box.work, "c.o")), (1, 2, 20))
        self.assertEqual(self.box.tmp_left(), [])

    def test_p_leaves_preprocessed_file(self):
        r = self.box.run("-P", "c.S")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.box.work, "c.i")) as f:
            self.assertIn("#define X 1", f.read())
        self.assertFalse(os.path.exists(os.path.join(self.box.work, "c.o")))
        self.assertEqual(self.box.tmp_left(), [])

    def test_failing_assembler(self):
        self.box.file("bad.s", "\tnot_an_instruction 1,2\n")
        r = self.box.run("bad.s")
        self.assertNotEqual(r.returncode, 0)
        self.assertEqual(self.box.tmp_left(), [])


class ExtraObjectsAndListings(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.box.file("src/a.c")

    def tearDown(self):
        self.box.cleanup()

    def test_extra_objects_folded_in(self):
        extra = os.path.join(self.box.work, "x1.o")
        # (options, partial-link arguments between the listed files and "-o")
        for options, middle in (([], ["-q32", "-r"]), (["-q64"], ["-q64", "-r"])):
            with self.subTest(options=options):
                if os.path.exists(self.box.log):
                    os.unlink(self.box.log)
                r = self.box.run(*options, "-c", "src/a.c", ZRC_STANDIN_EXTRA_OBJECTS=extra)
                self.assertEqual(r.returncode, 0, r.stderr)
                argv = self.box.call("cxxdriver")["argv"]
                self.assertEqual(argv[1:-1], ["a.o", extra] + middle + ["-o"])
                self.assertRegex(argv[-1], r"/zrcAS[A-Za-z0-9]{6}$")
                with open(os.path.join(self.box.work, "a.o")) as f:
                    self.assertEqual(f.read(), "partial link\n")
                self.assertFalse(os.path.exists(extra))
                self.assertEqual(self.box.tmp_left(), [])

    def test_extra_objects_removed_on_failure(self):
        extra = os.path.join(self.box.work, "x1.o")
        r = self.box.run("-c", "src/a.c", ZRC_STANDIN_EXTRA_OBJECTS=extra, ZRC_STANDIN_EXIT_BACKEND="1")
        self.assertEqual(r.returncode, 1)
        self.assertIsNone(self.box.call("cxxdriver"))
        self.assertFalse(os.path.exists(extra))

    def test_listing_merged_in_current_directory(self):
        r = self.box.run("-c", "-qsource", "src/a.c")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.box.work, "a.lst")) as f:
            self.assertEqual(f.read(), "cfront listing\nbackend listing\n")
        self.assertEqual(self.box.tmp_left(), [])

    def test_noprint_writes_no_listing(self):
        r = self.box.run("-c", "-qnoprint", "src/a.c")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.box.work, "a.lst")))
        self.assertEqual(self.box.call("cfront")["argv"][-3], "/dev/null")
        self.assertEqual(self.box.tmp_left(), [])

    def test_disassembly_for_s(self):
        r = self.box.run("-S", "-qdebug=novexolinvokesdis", "src/a.c")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.box.call("dis")["argv"][1:], ["-o", "a.s", "a.o"])
        self.assertTrue(os.path.exists(os.path.join(self.box.work, "a.s")))
        self.assertFalse(os.path.exists(os.path.join(self.box.work, "a.o")))
        self.assertEqual(self.box.tmp_left(), [])

    def test_back_end_disassembly_command_quotes(self):
        self.box.file("we$ird`.c")
        r = self.box.run("-S", "we$ird`.c")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.box.call("backend")["env"]["ZR_DIS"],
                         f'{self.box.exe}/dis -o "we\\$ird\\`.s" "we\\$ird\\`.o"')

    def test_saveopt_files(self):
        r = self.box.run("-qsaveopt", "-c", "src/a.c")
        self.assertEqual(r.returncode, 0, r.stderr)
        argv = self.box.call("cfront")["argv"]
        self.assertTrue(any(a.startswith("-qsaveoptfile=") for a in argv))
        self.assertTrue(any(a.startswith("-qsaveversionfile=") for a in argv))
        self.assertEqual(self.box.tmp_left(), [])
        r = self.box.run("-qsaveopt", "-qnosaveopt", "-c", "src/a.c")
        self.assertFalse(any(a.startswith("-qsaveoptfile=") for a in self.box.call("cfront", 1)["argv"]))


class OptionMessages(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()

    def tearDown(self):
        self.box.cleanup()

    def test_option_and_input_messages(self):
        # (configured text, command line, exit status, expected message lines without the program name)
        cases = [
            ("", ["-MF", "-c"], 40, ["7326-246 (S) The option -MF needs an argument."]),
            ("\toptions = -MF\n", ["-c", "a.c"], 40, ["7326-281 (S) The configured option -MF needs an argument."]),
            ("", ["-#", "-qsourcetype", "x.o"], 0, ["7326-246 (W) The option -qsourcetype needs an argument."]),
            ('\tldargopt = "bundle,1"\n', ["-bundle"], 40, ["7326-246 (S) The option -bundle needs an argument."]),
            ("", ["-c", "x.zz"], 252,
             ["7326-218 (W) The file x.zz has an unexpected suffix.", "7326-228 (W) The file x.zz does not exist."]),
        ]
        for extra, args, code, lines in cases:
            with self.subTest(args=args):
                self.box.write_config(self.box.default_stanzas(extra))
                # A message of the configured options comes before the configured message directory counts.
                r = self.box.run(*args, NLSPATH=MSG_DIR + "/%N")
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertEqual(r.stderr.splitlines(), [f"{self.box.prog}: {line}" for line in lines])


if __name__ == "__main__":
    unittest.main()
