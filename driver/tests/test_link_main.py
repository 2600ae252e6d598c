"""End-to-end: the link step, templates and the driver's main road of the real zrc."""
import os
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.environ.get("NORDA_TESTING_DIR", ""), "zrc"))
from zrctest import MSG_DIR, Sandbox  # noqa: E402

LINK_ATTRIBUTES = (
    "\tcrt = /c/crt0.o\n\tcrt_64 = /c/crt0_64.o\n\tcrtbegin = /c/crtbegin.o\n\tcrtbegin_s = /c/crtbegin_s.o\n"
    "\tcrtbegin_t = /c/crtbegin_t.o\n\tcrtend = /c/crtend.o\n\tcrtend_s = /c/crtend_s.o\n"
    "\tcrtbegin_64 = /c/crtbegin64.o\n\tcrtend_64 = /c/crtend64.o\n\tlibdirs = -L/ld\n\tlibdirs_64 = -L/ld64\n"
    "\tgcc_libdirs = -L$gcc_path/gl\n\tgcc_path = /gcc\n\tlibraries = -la,-lb\n\tlibraries_64 = -la64\n"
    "\tgcc_libs = -lgcc\n\tdynlib = -dynamic-linker,/lib/ld.so.1\n\toptlibraries = -lopt\n\tlibraries2 = -l2\n"
    "\tproflibs = -lprof\n\toptions32 = --opt32\n\toptions64 = --opt64\n")
HEAD32 = ["--eh-frame-hdr", "-Qy", "-melf32ppclinux"]
DIRS32 = ["-L/ld", "-L/gcc/gl", "--opt32"]
LIBS32 = ["-dynamic-linker", "/lib/ld.so.1", "-la", "-lb", "-lgcc", "-lgcc"]


class LinkOrder(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(extra=LINK_ATTRIBUTES)
        self.box.file("x.o", "object\n")

    def tearDown(self):
        self.box.cleanup()

    def test_argument_order_table(self):
        cases = [
            ("plain", [], HEAD32 + ["/c/crt0.o", "/c/crtbegin.o"] + DIRS32 + ["x.o", "-lopt"] + LIBS32
             + ["-l2", "/c/crtend.o"]),
            ("shared", ["-G", "-s"], HEAD32 + ["-s", "--bss-plt", "-shared", "/c/crtbegin_s.o"] + DIRS32
             + ["x.o", "-lopt", "-la", "-lb", "-lgcc", "-lgcc", "-l2", "/c/crtend_s.o"]),
            ("relocatable", ["-r"], HEAD32 + DIRS32 + ["-r", "x.o"]),
            ("no startup files", ["-qnocrt"], HEAD32 + DIRS32 + ["x.o", "-lopt"] + LIBS32 + ["-l2"]),
            ("no libraries, profiling", ["-qnolib", "-p"], HEAD32 + ["/lib/mcrt0.o", "/c/crtbegin.o"] + DIRS32
             + ["x.o", "-lprof", "/c/crtend.o"]),
            ("static", ["-qstaticlink"], HEAD32 + ["-static", "/c/crt0.o", "/c/crtbegin_t.o"] + DIRS32
             + ["x.o", "-lopt", "-la", "-lb", "-lgcc", "-lgcc", "-l2", "/c/crtend.o"]),
            ("64-bit", ["-q64"], ["--eh-frame-hdr", "-Qy", "-melf64ppc", "/c/crt0_64.o", "/c/crtbegin64.o",
                                  "-L/ld64", "--opt64", "x.o", "-lopt", "-la64", "-l2", "/c/crtend64.o"]),
            ("output and linker options", ["-o", "prog", "-L/extra", "-Qn", "-Wl,--gc-sections"],
             ["--eh-frame-hdr", "-melf32ppclinux", "-L/extra", "/c/crt0.o", "/c/crtbegin.o"] + DIRS32
             + ["-o", "prog", "--gc-sections", "x.o", "-lopt"] + LIBS32 + ["-l2", "/c/crtend.o"]),
        ]
        for title, args, expected in cases:
            with self.subTest(title):
                if os.path.exists(self.box.log):
                    os.unlink(self.box.log)
                r = self.box.run(*args, "x.o")
                self.assertEqual(r.returncode, 0, r.stderr)
                ld = self.box.call("ld")
                self.assertEqual(ld["argv"][0], f"{self.box.exe}/ld")
                self.assertEqual(ld["argv"][1:], expected)
                self.assertEqual(self.box.tmp_left(), [])

    def test_mode_dependent_objects_and_libraries(self):
        # Every object and library attribute configured as its own name, so the vector shows
        # which attribute each mode picks, and where.
        names = ("crt crt_64 mcrt mcrt_64 gcrt gcrt_64 crt2 crt3 crt_noeh mcrt_noeh gcrt_noeh crtp crtp_64 crtp_noeh "
                 "crtbegin crtbegin_64 crtbegin_s crtbegin_s_64 crtbegin_t crtbegin_t_64 crtbegin_noeh "
                 "crtbegin_s_noeh crtbegin_t_noeh crtend crtend_64 crtend_s crtend_s_64 crtend_noeh crtend_s_noeh "
                 "crte crte_64 crte_noeh crtsavres crtsavres_64 libdirs libdirs_64 gcc_libdirs gcc_libdirs_64 "
                 "gcc_libdirs_pic gcc_libdirs_noeh options32 options64 optlibraries smplibraries smplibraries_64 "
                 "dynlib dynlib_64 libraries libraries_64 libraries_pic libraries_noeh gcc_libs gcc_libs_64 "
                 "gcc_cpp_libs gcc_cpp_libs_64 gcc_shared_libs gcc_shared_libs_64 gcc_static_libs gcc_static_libs_64 "
                 "gcc_static_libs_raw simdmathlibs proflibs proflibs_64 libraries2").split()
        named = "".join(f"\t{n} = {n}\n" for n in names)
        tail32 = ["libraries2", "crtsavres", "crtend", "crte"]
        cases = [
            ("plain", "", [], "zrc", ["--eh-frame-hdr", "-Qy", "-melf32ppclinux", "crt", "crtp", "crtbegin", "libdirs",
             "gcc_libdirs", "options32", "x.o", "optlibraries", "dynlib", "libraries", "gcc_libs", "gcc_shared_libs",
             "gcc_libs"] + tail32),
            ("C++", "", ["-qyql"], "zrC", ["--eh-frame-hdr", "-Qy", "-melf32ppctrovs", "crt", "crtp", "crtbegin",
             "libdirs", "gcc_libdirs", "options32", "x.o", "optlibraries", "dynlib", "libraries", "gcc_libs",
             "gcc_cpp_libs", "gcc_shared_libs", "gcc_libs"] + tail32),
            ("no exceptions", "\tos_variant = nordaos\n\tnorda_mode = qorp\n", ["-qnoeh"], "zrc",
             ["--eh-frame-hdr", "-Qy", "crt_noeh", "crtp_noeh", "crtbegin_noeh", "libdirs", "gcc_libdirs_noeh",
              "options32", "x.o", "optlibraries", "dynlib", "libraries_noeh", "gcc_libs", "gcc_shared_libs",
              "gcc_libs", "libraries2", "crtsavres", "crtend_noeh", "crte_noeh"]),
            ("kaz pic", "\tos_variant = nordaos\n\tnorda_mode = kaz\n", ["-qpic"], "zrc",
             ["crt", "crtp", "crtbegin", "libdirs", "gcc_libdirs_pic", "options32", "x.o", "optlibraries", "dynlib",
              "libraries_pic", "gcc_libs", "gcc_static_libs", "simdmathlibs", "gcc_libs"] + tail32),
            ("kaz raw", "\tos_variant = nordaos\n\tnorda_mode = kaz\n", ["-qraw"], "zrc",
             ["crt3", "crtp", "crtbegin", "libdirs", "gcc_libdirs", "options32", "x.o", "optlibraries", "dynlib",
              "libraries", "gcc_libs", "gcc_static_libs_raw", "simdmathlibs", "gcc_libs"] + tail32),
            ("kaz main and smp", "\tnorda_mode = kaz\n", ["-qstdmain", "-qsmp"], "zrc",
             ["crt2", "crtp", "crtbegin", "libdirs", "gcc_libdirs", "options32", "x.o", "optlibraries",
              "smplibraries", "dynlib", "libraries", "gcc_libs", "smplibraries", "gcc_static_libs", "simdmathlibs",
              "gcc_libs"] + tail32),
            ("64-bit shared, static, profiled", "", ["-q64", "-G", "-qstaticlink", "-p"], "zrc",
             ["--eh-frame-hdr", "-Qy", "-melf64ppc", "-shared", "crtp_64", "crtbegin_t_64", "libdirs_64",
              "gcc_libdirs_64", "options64", "x.o", "optlibraries", "libraries_64", "gcc_libs_64",
              "gcc_static_libs_64", "gcc_libs_64", "proflibs_64", "libraries2", "crtsavres_64", "crtend_s_64",
              "crte_64"]),
        ]
        base = self.box.default_stanzas(named).replace("\tcrt = /lib/crt0.o\n", "")
        for title, stanza_extra, args, stanza, expected in cases:
            with self.subTest(title):
                self.box.write_config(base.replace("DEFLT:\n", "DEFLT:\n" + stanza_extra))
                if os.path.exists(self.box.log):
                    os.unlink(self.box.log)
                r = self.box.run(*args, "x.o", stanza=stanza)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.box.call("ld")["argv"][1:], expected)

    def test_ipa_link_gets_output_joined(self):
        r = self.box.run("-O4", "-qnocrt", "-qnolib", "-o", "prog", "x.o")
        self.assertEqual(r.returncode, 0, r.stderr)
        argv = self.box.call("ipa")["argv"]
        self.assertEqual(argv[1], "-link")
        self.assertIn("-oprog", argv)
        self.assertIsNone(self.box.call("ld"))

    def test_no_link_after_failed_compile(self):
        self.box.file("a.c")
        r = self.box.run("a.c", "x.o", ZRC_STANDIN_EXIT_BACKEND="3")
        self.assertEqual(r.returncode, 3)
        self.assertIsNone(self.box.call("ld"))
        self.assertEqual(self.box.tmp_left(), [])

    def test_compiled_objects_removed_after_link(self):
        self.box.file("a.c")
        r = self.box.run("a.c")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("a.o", self.box.call("ld")["argv"])
        self.assertFalse(os.path.exists(os.path.join(self.box.work, "a.o")))


class RealLink(unittest.TestCase):
    ASM = ('\t.text\n\t.globl _start\n_start:\n\tli 0,1\n\tsc\n'
           '\t.section .ipa,"",@progbits\n\t.long 1\n\t.section .ipa.1,"",@progbits\n\t.long 2\n')

    def setUp(self):
        self.box = Sandbox()
        tools = (f"\tas = /usr/bin/powerpc-linux-gnu-as\n\tld = /usr/bin/powerpc-linux-gnu-ld\n"
                 f"\tobjcopy = /usr/bin/powerpc-linux-gnu-objcopy\n\treadelf = /usr/bin/powerpc-linux-gnu-readelf\n")
        text = self.box.default_stanzas(tools)
        text = text.replace(f"\tas = {self.box.exe}/as\n", "").replace(f"\tld = {self.box.exe}/ld\n", "")
        self.box.write_config(text)
        self.box.file("start.s", self.ASM)
        self.box.file("more.s", "\t.text\n\t.globl g\ng:\n\tblr\n")

    def tearDown(self):
        self.box.cleanup()

    def test_assemble_link_and_strip(self):
        r = self.box.run("-qnocrt", "-o", "out dir/prog x", "start.s", "more.s")
        self.assertNotEqual(r.returncode, 0, "output directory missing")
        os.mkdir(os.path.join(self.box.work, "out dir"))
        r = self.box.run("-qnocrt", "-o", "out dir/prog x", "start.s", "more.s")
        self.assertEqual(r.returncode, 0, r.stderr)
        prog = os.path.join(self.box.work, "out dir", "prog x")
        with open(prog, "rb") as f:
            head = f.read(20)
        self.assertEqual(head[:4], b"\x7fELF")
        self.assertEqual((head[4], head[5], int.from_bytes(head[16:18], "big"), int.from_bytes(head[18:20], "big")),
                         (1, 2, 2, 20))
        sections = subprocess.run(["/usr/bin/powerpc-linux-gnu-readelf", "-S", prog], capture_output=True,
                                  text=True).stdout
        self.assertNotIn(".ipa", sections)
        self.assertEqual(stat.S_IMODE(os.stat(prog).st_mode), 0o755 & ~self.umask())
        self.assertEqual(self.box.tmp_left(), [])

    @staticmethod
    def umask():
        mask = os.umask(0)
        os.umask(mask)
        return mask


class Templates(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.box.file("x.o", "object\n")
        self.registry = os.path.join(self.box.work, "reg")

    def tearDown(self):
        self.box.cleanup()

    def write_registry(self, text):
        with open(self.registry, "w") as f:
            f.write(text)

    def test_registry_recompile_with_trace(self):
        self.write_registry("FHDR1:3\nRCMP1:a:1:b:1:c:3:x.C:3:y.o\n")
        r = self.box.run("-qtemplateregistry=reg", "-qdebug=trtrace", "x.o", stanza="zrC",
                         ZRC_STANDIN_REGISTRY=self.registry)
        self.assertEqual(r.returncode, 0, r.stderr)
        tag = "handleTemplateRegistryRecompile:"
        lines = [l for l in r.stdout.splitlines() if not l.startswith("y.o")]
        self.assertRegex(lines[0], f"^{tag} opened file [0-9a-f]+$")
        self.assertEqual(lines[1:7], [
            f"{tag} read record (1) FHDR: found header",
            f"{tag}   version string 1 '3'",
            f"{tag} read record (1) RCMP: found recompile record",
            f"{tag}   fileName 3 'x.C'",
            f"{tag}   object fileName 3 'y.o'",
            f"{tag}   compile 'x.C' retcode 0",
        ])
        self.assertEqual(lines[-1], f"{tag} done recompiles")
        self.assertIn(f"{tag} read record (1) FHDR: found header", lines[8])
        self.assertIn("no recompile records found", r.stdout)
        front = self.box.call("cxxfront")["argv"]
        self.assertIn("-oy.o", front)
        self.assertIn("x.C", front)
        self.assertIsNotNone(self.box.call("ld"))
        self.assertEqual(self.box.tmp_left(), [])

    def test_back_reference_names_object(self):
        self.write_registry("FHDR1:3\nRCMP1:a:1:b:1:c:3:x.C:-3\n")
        r = self.box.run("-qtemplateregistry=reg", "x.o", stanza="zrC", ZRC_STANDIN_REGISTRY=self.registry)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("-oc", self.box.call("cxxfront")["argv"])

    def test_corrupt_registry(self):
        for text in ("FHDR1:3\nRCMPx", "FHDR1:3\nRCMP1:a:1:b:1:c:3:x.C:99:y.o\n", "FHDR1:3\nRCMP1:a:1:b:1:c:3:x.C:-9\n"):
            with self.subTest(text=text):
                self.write_registry(text)
                r = self.box.run("-qtemplateregistry=reg", "x.o", stanza="zrC")
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIsNone(self.box.call("ld"))
                self.assertEqual(self.box.tmp_left(), [])

    def test_record_never_consumed_stops(self):
        # Not consumed at all, or two records that keep bringing each other back.
        for env, compiles in (({}, 1), ({"ZRC_STANDIN_REGISTRY": self.registry,
                                         "ZRC_STANDIN_REGISTRY_MODE": "rotate"}, 2)):
            with self.subTest(env=env):
                if os.path.exists(self.box.log):
                    os.unlink(self.box.log)
                self.write_registry("FHDR1:3\nRCMP1:a:1:b:1:c:3:x.C:3:y.o\nRCMP1:a:1:b:1:c:3:z.C:3:z.o\n")
                r = self.box.run("-qtemplateregistry=reg", "x.o", stanza="zrC", timeout=30, **env)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(len([c for c in self.box.calls() if c["role"] == "cxxfront"]), compiles)

    def test_registry_trace_table(self):
        # One cycle under -#: the trace lines after "opened file", and the exit status.
        head = ["read record (1) FHDR: found header", "version string 1 '3'"]
        rcmp = ["read record (1) RCMP: found recompile record"]
        done = ["done recompiles"]
        cases = [
            ("empty file", "", ["error reading records (-1): no recompile records found"] + done, 0),
            ("header only", "FHDR1:3\n", head + ["error reading records (-1): no recompile records found"] + done, 0),
            ("object by back-reference", "FHDR1:3\nRCMP1:a:1:b:1:c:3:x.C:-3\n",
             head + rcmp + ["fileName 3 'x.C'", "compile 'x.C' retcode 0"] + done, 0),
            ("first field refers to nothing", "FHDR1:3\nRCMP-1:1:b:1:c:3:x.C:3:y.o\n",
             head + rcmp + ["corrupt file,invalid string index(-1)", "fileName 3 'x.C'", "object fileName 3 'y.o'",
                            "compile 'x.C' retcode 0"] + done, 0),
            ("leading zeros", "FHDR1:3\nRCMP0000000001:a:1:b:1:c:3:x.C:3:y.o\n",
             head + rcmp + ["fileName 3 'x.C'", "object fileName 3 'y.o'", "compile 'x.C' retcode 0"] + done, 0),
            ("options by back-reference", "FHDR1:4\nRCMP4: -qa:1:b:1:c:3:x.C:3:y.o:0:0:-1\n",
             ["read record (1) FHDR: found header", "version string 1 '4'"] + rcmp
             + ["fileName 3 'x.C'", "object fileName 3 'y.o'", "compile 'x.C' retcode 0"] + done, 0),
            ("no first length", "FHDR1:3\nRCMPx", head + rcmp + ["corrupt file (0) 0 'x'"], 1),
            ("wrong first separator", "FHDR1:3\nRCMP1;a", head + rcmp + ["corrupt file (2) 1 ';'"], 1),
            ("ends before a field", "FHDR1:3\nRCMP1:a:1:b", head + rcmp + ["corrupt file (-1)"], 1),
            ("length beyond the file", "FHDR1:3\nRCMP1:a:1:b:1:c:3:x.C:99999999999999999999:y.o\n",
             head + rcmp + ["fileName 3 'x.C'", "corrupt file, fgets failed"], 1),
            ("back-reference below version 3", "FHDR1:2\nRCMP1:a:-1:b\n",
             ["read record (1) FHDR: found header", "version string 1 '2'"] + rcmp + ["corrupt file (1)"], 1),
            ("no object name", "FHDR1:3\nRCMP1:a:1:b:1:c:3:x.C:-9\n",
             head + rcmp + ["fileName 3 'x.C'", "corrupt file,invalid string index(-9)"], 1),
        ]
        tag = "handleTemplateRegistryRecompile:"
        for title, text, expected, code in cases:
            with self.subTest(title):
                self.write_registry(text)
                r = self.box.run("-#", "-qtemplateregistry=reg", "-qdebug=trtrace", "x.o", stanza="zrC")
                self.assertEqual(r.returncode, code, r.stderr)
                lines = [l[len(tag):].strip() for l in r.stdout.splitlines() if l.startswith(tag)]
                self.assertRegex(lines[0], "^opened file [0-9a-f]+$")
                self.assertEqual(lines[1:], expected)
                if title == "options by back-reference":
                    self.assertRegex(r.stdout, r"zrCentry,[^\n]*-qa,")

    def test_tempinc_directory(self):
        self.box.file("tempinc/t1.C", "template source\n")
        self.box.file("tempinc/t2.C", "template source\n")
        self.box.file("tempinc/t2.o", "object\n")
        past = time.time() - 100
        os.utime(os.path.join(self.box.work, "tempinc/t1.C"), (past, past))
        os.utime(os.path.join(self.box.work, "tempinc/t2.C"), (past, past))
        r = self.box.run("-qtempinc", "-O", "x.o", stanza="zrC")
        self.assertEqual(r.returncode, 0, r.stderr)
        compiles = [c["argv"] for c in self.box.calls() if c["role"] == "cxxdriver"]
        self.assertEqual(len(compiles), 1)
        self.assertEqual(compiles[0][1:], ["-qtempinc", "-O", "-Wb,-qdebug=nvexol", "-qnoipa", "-qnoprint", "-c",
                                           "-o", "tempinc/t1.o", "tempinc/t1.C"])
        self.assertTrue(os.path.exists(os.path.join(self.box.work, "tempinc/t1.i")))
        ld = self.box.call("ld")["argv"]
        self.assertEqual(ld[ld.index("x.o") + 1:ld.index("x.o") + 3], ["tempinc/t1.o", "tempinc/t2.o"])
        os.unlink(self.box.log)
        r = self.box.run("-qtempinc", "-O", "x.o", stanza="zrC")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([c for c in self.box.calls() if c["role"] == "cxxdriver"], [])


    def test_tempinc_sources_that_undo_each_other_stop(self):
        # Each compile removes the other's object, so without a stop the two would be selected in
        # turn for ever although neither source changes.
        past = time.time() - 100
        for name in ("t1.C", "t2.C"):
            os.utime(self.box.file("tempinc/" + name, "template source\n"), (past, past))
        r = self.box.run("-qtempinc", "x.o", stanza="zrC", timeout=30, ZRC_STANDIN_EVICT_OBJECTS="1")
        self.assertEqual(r.returncode, 0, r.stderr)
        compiles = [c["argv"][-1] for c in self.box.calls() if c["role"] == "cxxdriver"]
        self.assertLessEqual(len(compiles), 5, compiles)


class MainRoad(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.box.file("a.c")
        self.box.file("a.s", "\tblr\n")

    def tearDown(self):
        self.box.cleanup()

    def test_personality_by_invocation_name(self):
        names = ["zrC", "trovs_zrc", "c99", "c99x", "qozrc", "ndzkazzrc", "c89"]
        text = self.box.default_stanzas()
        for name in names:
            text += f"{name}:\n\tuse = DEFLT\n\n"
        text += "c89:\n\tuse = DEFLT\n\tnorda_mode = kaz\n\n"
        self.box.write_config(text.replace("c89:\n\tuse = DEFLT\n\nc89:", "c89:"))
        bindir = self.box.bin_with_names(*names)
        env = {"NORDA_BIN_DIR": bindir}

        r = self.box.run("-c", "a.c", name="zrC", stanza=None, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.box.call("cfront", 0)["argv"][1], "-qlanglvl=extc89")
        self.assertTrue(self.box.call("cfront", 0)["env"]["ZR_CONFIG"].endswith(":zrC"))

        r = self.box.run("-c", "a.c", name="trovs_zrc", stanza=None, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("-qlanglvl=extc89", self.box.call("cfront", 1)["argv"])

        r = self.box.run("-c", "-I/nonexistent", "a.c", name="c99", stanza=None, env=env, NLSPATH=MSG_DIR + "/%N")
        self.assertEqual(r.returncode, 40)
        self.assertIn("7326-248", r.stderr)
        self.assertTrue(r.stderr.startswith(os.path.join(bindir, "c99") + ": "))

        r = self.box.run("-c", "-I/nonexistent", "a.c", name="c89", stanza=None, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)  # kaz mode: C, no directory check

        r = self.box.run("-c", "-O1", "a.c", name="c99x", stanza=None, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("-O2", self.box.call("cfront", 3)["argv"])

        r = self.box.run("-v", "-c", "a.s", name="qozrc", stanza=None, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.box.call("as")["argv"][1:], ["-o", "a.o", "-a32", "-mnorda", "-maltivec", "a.s"])

        r = self.box.run("-c", "a.s", name="ndzkazzrc", stanza=None, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.box.call("as", 1)["argv"][1:], ["-o", "a.o", "a.s"])

    def test_object_mode(self):
        cases = [("64", [], 0, None), ("32_64", [], 40, "7326-254"), ("32_64", ["-q32"], 0, None),
                 ("", [], 40, "7326-255"), ("32 ", [], 40, "7326-255"), ("32", [], 0, None)]
        for value, args, code, msg in cases:
            with self.subTest(value=value, args=args):
                if os.path.exists(self.box.log):
                    os.unlink(self.box.log)
                r = self.box.run(*args, "-c", "a.c", OBJECT_MODE=value, NLSPATH=MSG_DIR + "/%N")
                self.assertEqual(r.returncode, code, r.stderr)
                if msg:
                    self.assertIn(msg, r.stderr)
                if value == "64" and code == 0:
                    self.assertIn("-q64", self.box.call("cfront")["argv"])
                self.assertEqual(self.box.tmp_left(), [])

    def test_help_through_pager(self):
        for args in ([], ["-c"], ["-u", "sym"]):
            with self.subTest(args=args):
                if os.path.exists(self.box.log):
                    os.unlink(self.box.log)
                r = self.box.run(*args, PAGER=f"{self.box.exe}/pager -n")
                self.assertEqual(r.returncode, 249, r.stderr)
                self.assertEqual(self.box.call("pager")["argv"][1:], ["-n", f"{MSG_DIR}/qoppp.txt"])
                self.assertIn("Usage: zrc", r.stderr)
                self.assertEqual(r.stdout.strip(), "")
                self.assertEqual(self.box.tmp_left(), [])

    def test_no_help_for_inputs(self):
        for args in (["-lm"], ["-c", "a.s"]):
            with self.subTest(args=args):
                r = self.box.run(*args)
                self.assertEqual(r.returncode, 0, r.stderr)

    def test_missing_help_text(self):
        empty = os.path.join(self.box.root, "nomsg")
        os.mkdir(empty)
        self.box.write_config(self.box.default_stanzas().replace(MSG_DIR, empty))
        r = self.box.run()
        self.assertEqual(r.returncode, 249)
        self.assertIn("7326-231", r.stderr)

    def test_version(self):
        r = self.box.run("-qversion")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[1], " ")
        self.assertEqual(self.box.calls(), [])
        r = self.box.run("-qversion=verbose")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Driver Version: 00.09(C/C++) Level: 070907", r.stdout.splitlines())
        self.assertEqual(self.box.roles(), ["cfront", "cxxfront", "ipa", "backend"])
        for call in self.box.calls():
            self.assertEqual(call["argv"][1:], ["-qxflag=version"])

    def test_version_probe_failure_and_missing_cxx(self):
        r = self.box.run("-qversion=verbose", ZRC_STANDIN_EXIT_IPA="1")
        self.assertEqual(r.returncode, 255)
        os.unlink(self.box.log)
        self.box.write_config(self.box.default_stanzas("\tcppcomp = /nonexistent/zrCentry\n"))
        r = self.box.run("-qversion=verbose")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.box.roles(), ["cfront", "ipa", "backend"])

    def test_output_ignored_with_several_sources(self):
        self.box.file("b.c")
        r = self.box.run("-c", "-o", "x.o", "a.c", "b.c", NLSPATH=MSG_DIR + "/%N")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("7326-239", r.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.box.work, "a.o")))
        self.assertTrue(os.path.exists(os.path.join(self.box.work, "b.o")))
        r = self.box.run("-S", "-o", "x.s", "a.c", "b.c", NLSPATH=MSG_DIR + "/%N")
        self.assertIn("7326-244 (W) With -S and several sources the option -o is ignored (-o).", r.stderr)

    def test_output_naming_an_input_is_refused(self):
        # Compared by file, not by spelling: every way of naming the source must be caught before
        # any component runs, and the source must come out intact.
        source = "\t.text\nf:\tblr\n"
        cases = [
            ("same name", "h.s", "h.s", None),
            ("dot slash", "./h.s", "h.s", None),
            ("absolute", "{work}/h.s", "h.s", None),
            ("hard link", "hl.s", "h.s", "hard"),
            ("symbolic link", "sl", "h.s", "symbolic"),
            ("preprocessed assembler", "x.S", "x.S", None),
            ("object among link inputs", "h.o", "h.o", None),
        ]
        for title, out, src, link in cases:
            with self.subTest(title):
                for name in ("h.s", "x.S", "h.o", "hl.s", "sl"):
                    if os.path.lexists(os.path.join(self.box.work, name)):
                        os.unlink(os.path.join(self.box.work, name))
                if os.path.exists(self.box.log):
                    os.unlink(self.box.log)
                path = self.box.file(src, source)
                out = out.format(work=self.box.work)
                if link == "hard":
                    os.link(path, os.path.join(self.box.work, out))
                elif link == "symbolic":
                    os.symlink(src, os.path.join(self.box.work, out))
                r = self.box.run("-qnocrt", "-qnolib", "-o", out, src, NLSPATH=MSG_DIR + "/%N")
                self.assertEqual(r.returncode, 40, r.stderr)
                self.assertEqual(r.stderr, f"{self.box.prog}: 7326-287 (S) The output file {out} is also an input file.\n")
                self.assertEqual(self.box.roles(), [])
                with open(path) as f:
                    self.assertEqual(f.read(), source)
                self.assertEqual(self.box.tmp_left(), [])

    def test_output_that_is_only_made_is_accepted(self):
        # The object a compile makes is no input, even when an older copy exists.
        self.box.file("a.o", "old object\n")
        r = self.box.run("-c", "-o", "a.o", "a.c")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.box.work, "a.o")) as f:
            self.assertEqual(f.read(), "object\n")

    def test_closed_stdout(self):
        r = subprocess.run(["sh", "-c", 'exec "$@" >&-', "sh"] + self.box_cmd("-v", "-c", "a.c"),
                           capture_output=True, text=True, cwd=self.box.work, env=self.box.env())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.box.call("cfront")["w0_size"], 0)
        self.assertEqual(self.box.tmp_left(), [])

    def box_cmd(self, *args):
        from programs import program_command
        return program_command("zrc", *args)

    def test_exit_status_table(self):
        self.box.file("c.S", "\tblr\n")
        os.mkdir(os.path.join(self.box.work, "c.i"))
        long_path = "/x" * 1500
        cases = [
            ("worst component status", ["-c", "a.c"], {"ZRC_STANDIN_EXIT_BACKEND": "7"}, None, 7),
            ("unknown suffix with -c", ["-c", "a.c", "x.zz"], {}, None, 1),
            ("unknown suffix linked", ["x.zz"], {}, None, 0),
            ("missing argument", ["-o"], {}, None, 40),
            ("configured option error", ["a.c"], {}, "\toptions = bad\n", 41),
            ("help", [], {}, None, 249),
            ("expansion too long", ["a.c"], {}, f"\tgcc_path = {long_path}\n\tld = $gcc_path/$gcc_path/ld\n", 250),
            ("killed component", ["-c", "a.c"], {"ZRC_STANDIN_EXIT_CFRONT": "signal:9"}, None, 251),
            ("missing input", ["-c", "nothere.c"], {}, None, 252),
            ("redirect file not creatable", ["-P", "c.S"], {}, None, 253),
            ("component cannot start", ["-c", "a.c"], {}, "\tccomp = /nonexistent/cc\n", 255),
        ]
        for title, args, env, extra, code in cases:
            with self.subTest(title):
                self.box.write_config(self.box.default_stanzas(extra or ""))
                self.box.file("x.zz")
                r = self.box.run(*args, **env)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertEqual(self.box.tmp_left(), [])


if __name__ == "__main__":
    unittest.main()
