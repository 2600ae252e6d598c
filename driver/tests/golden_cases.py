"""The golden table of zrc command lines: each row is run against the stand-in components and
everything observable is compared with the recorded result in golden/expected.jsonl.

A row is (name, invocation name, arguments, settings). Settings: "env" (extra environment,
stand-in exit codes included), "cfg" (extra DEFLT attributes), "stanza" (False: the stanza
comes from the invocation name), "host" (the result depends on the processor the run is on).
"""

C = ["-c", "a.c"]


def q_rows():
    """Every -q special case, mostly with -c on a C source so the vectors show where it goes."""
    compile_c = [
        "-q=x", "-qasm=gcc", "-qasm_as", "-qasm_as=/opt/as", "-qmakedep", "-qmakedep=gcc", "-qreport",
        "-qnoreport", "-qdfp", "-qbigdata", "-qautoconfig", "-qnoautoconfig", "-qopt", "-qoptimize",
        "-qoptimize=0", "-qoptimize=1", "-qoptimize=2", "-qoptimize=3", "-qoptimize=4", "-qoptimize=5",
        "-qopt=3", "-qoptimize=9", "-qcache=auto", "-qcache=level=1", "-qprofile=pg", "-qprofile=p",
        "-qprofile=velmor", "-qnoprofile", "-qsourcetype", "-qsourcetype=c++", "-qsourcetype=c",
        "-qsourcetype=assembler", "-qsourcetype=assembler-with-cpp", "-qsourcetype=default",
        "-qsourcetype=bad", "-qSOURCE", "-qsource", "-qxref", "-qattr", "-qlistopt", "-qlist", "-qstat",
        "-qnoprint", "-qsuppress=7326-216:bad", "-qnosuppress", "-qdebug=vexolinvokesdis",
        "-qdebug=novexolinvokesdis", "-qdebug=ipa32", "-qdebug=checkilcode", "-qdebug=checkilcode=chk -x",
        "-qdebug=trtrace", "-qdebug=other", "-qlib", "-qcrt", "-qpath=b:/opt/be/",
        "-qpath=", "-qpath=z:/x", "-qpath=/x", "-qcpp_stdinc=/cpp", "-qcpp_stdinc", "-qc_stdinc=/c",
        "-qc_stdinc=", "-qgcc_cpp_stdinc=/gcpp", "-qgcc_c_stdinc=/gc", "-qarch=DORVEX", "-qarch=pwr9",
        "-qtune=pwr9", "-q32", "-q64", "-qipa", "-qipa=level=2", "-qipa=overlay", "-qnoipa", "-qsmp",
        "-qsmp=noopt", "-qnosmp", "-qhot", "-qnohot", "-qigninl", "-qnoopt", "-qnooptimize",
        "-qkeeptmp", "-qnokeeptmp", "-qnotempinc", "-qtempinc", "-qtempinc=ti", "-qnotemplateregistry",
        "-qnotemplaterecompile", "-qtemplateregistry", "-qtemplateregistry=reg", "-qtmplinst=none",
        "-qtmplinst=auto", "-qmkshrobj", "-qmkshrobj=x", "-qstaticlink", "-qnostaticlink",
        "-qstaticlink=libgcc", "-qnostaticlink=libgcc", "-qsyntaxonly", "-qsyntax", "-qnoversion",
        "-qyql", "-qxflag=foo", "-qpdf1", "-qpdf2", "-qfloat=hsflt", "-qinline", "-qunknownthing",
        "-qFLOAT=RRM", "-qcompact", "-qnolist",
    ]
    rows = [(f"q {opt}", "zrc", [opt] + C, {}) for opt in compile_c]
    rows += [
        ("q -qdfp without config check", "zrc", ["-qdebug=dfp_noconfigsuffix", "-qdfp"] + C, {}),
        ("q -qbigdata nordaos", "zrc", ["-qbigdata"] + C, {"cfg": "\tos_variant = nordaos\n"}),
        ("q kaz -qpic", "zrc", ["-qpic", "-v", "a.c"], {"cfg": "\tnorda_mode = kaz\n"}),
        ("q kaz -qnopic", "zrc", ["-qpic", "-qnopic", "-v", "a.c"], {"cfg": "\tnorda_mode = kaz\n"}),
        ("q kaz -qstdmain", "zrc", ["-qstdmain", "-v", "a.c"], {"cfg": "\tnorda_mode = kaz\n"}),
        ("q kaz nordaos -qraw", "zrc", ["-qraw"] + C, {"cfg": "\tnorda_mode = kaz\n\tos_variant = nordaos\n"}),
        ("q kaz nordaos -qnoraw", "zrc", ["-qnoraw", "a.c"], {"cfg": "\tnorda_mode = kaz\n\tos_variant = nordaos\n"}),
        ("q qorp nordaos prxfixup", "zrc", ["-qxflag=noprxfixup", "-qnoeh", "a.c"],
         {"cfg": "\tnorda_mode = qorp\n\tos_variant = nordaos\n"}),
        ("q qorp nordaos eh", "zrc", ["-qxflag=prxfixup", "-qeh", "a.c"],
         {"cfg": "\tnorda_mode = qorp\n\tos_variant = nordaos\n"}),
        ("q kvt -qipa=overlay", "zrc", ["-qipa=overlay", "a.c"],
         {"cfg": "\tnorda_mode = kvt\n\tldscript_opt = -T,ov.ld\n"}),
        ("q kvt -qipa=nooverlay", "zrc", ["-qipa=nooverlay", "a.c"], {"cfg": "\tnorda_mode = kvt\n"}),
        ("q kvt -qnoipa with smp", "zrc", ["-qnoipa", "a.c"], {"cfg": "\tnorda_mode = kvt\n"}),
        ("q -qsaveopt", "zrc", ["-qsaveopt"] + C, {}),
        ("q -qsaveopt -qnosaveopt", "zrc", ["-qsaveopt", "-qnosaveopt"] + C, {}),
        ("q -qnoipa after pdf1", "zrc", ["-qpdf1", "-qnoipa", "a.c"], {}),
        ("q -qpdf1 -O2 link", "zrc", ["-qpdf1", "-O2", "a.c"], {}),
        ("q -qnolib link", "zrc", ["-qnolib", "y.o"], {}),
        ("q -qnocrt link", "zrc", ["-qnocrt", "y.o"], {}),
        ("q -qipa link", "zrc", ["-qipa", "a.c"], {}),
        ("q -qdebug=trcrcmp", "zrC", ["-qdebug=trcrcmp", "-qtemplateregistry", "-c", "x.cpp"], {}),
        ("q -qdebug=trlrcmp", "zrC", ["-qdebug=trcrcmp", "-qdebug=trlrcmp", "-c", "x.cpp"], {}),
        ("q -qsourcetype after -+", "zrc", ["-+", "-qsourcetype=c"] + C, {}),
        ("q -qsourcetype=c++ on .c", "zrc", ["-qsourcetype=c++", "a.c"], {}),
        ("q -qmkshrobj link", "zrc", ["-qmkshrobj", "y.o"], {}),
        ("q -qversion", "zrc", ["-qversion"], {}),
        ("q -qversion=verbose", "zrc", ["-qversion=verbose"], {}),
        ("q -qversion=bad", "zrc", ["-qversion=bad"] + C, {}),
        ("q -qversion=verbose failing probe", "zrc", ["-qversion=verbose"], {"env": {"ZRC_STANDIN_EXIT_IPA": "3"}}),
        ("q -qarch=auto", "zrc", ["-qarch=auto"] + C, {"host": True}),
        ("q -qtune=auto", "zrc", ["-qtune=AUTO"] + C, {"host": True}),
        ("q -qkeeptmp link", "zrc", ["-qkeeptmp", "a.c"], {}),
        ("q -qstaticlink link", "zrc", ["-qstaticlink", "y.o"], {}),
        ("q -qsyntaxonly link", "zrc", ["-qsyntaxonly", "a.c"], {}),
    ]
    return rows


def option_rows():
    """Every row of the dash-option table, in table order."""
    return [
        ("opt -pg", "zrc", ["-pg", "a.c"], {}),
        ("opt -ae", "zrc", ["-ae"] + C, {}),
        ("opt -nc", "zrc", ["-nc"] + C, {}),
        ("opt -B", "zrc", ["-B/opt/b/"] + C, {}),
        ("opt -B -t", "zrc", ["-B/opt/b/", "-tb"] + C, {}),
        ("opt -B bare", "zrc", ["-B"] + C, {}),
        ("opt -c", "zrc", C, {}),
        ("opt -F", "zrc", ["-F{root}/zrc.cfg:zrC"] + C, {}),
        ("opt -G", "zrc", ["-G", "y.o"], {}),
        ("opt -S", "zrc", ["-S", "a.c"], {}),
        ("opt -S -o", "zrc", ["-S", "-o", "out.s", "a.c"], {}),
        ("opt -t", "zrc", ["-B/opt/b/", "-tcI"] + C, {}),
        ("opt -t bad", "zrc", ["-B/opt/b/", "-tz"] + C, {}),
        ("opt -v", "zrc", ["-v"] + C, {}),
        ("opt -V", "zrc", ["-V"] + C, {}),
        ("opt -W", "zrc", ["-Wc,-qfoo", "-Wl,--gc", "-Wb,-x"] + C, {}),
        ("opt -W bad", "zrc", ["-Wz,-x"] + C, {}),
        ("opt -#", "zrc", ["-#"] + C, {}),
        ("opt -+", "zrc", ["-+"] + C, {}),
        ("opt -C!", "zrc", ["-C!"] + C, {}),
        ("opt -C", "zrc", ["-C"] + C, {}),
        ("opt -D", "zrc", ["-DX=1", "-D", "Y"] + C, {}),
        ("opt -E", "zrc", ["-E", "a.c"], {}),
        ("opt -I", "zrc", ["-I/inc", "-I"] + C, {}),
        ("opt -MF", "zrc", ["-M", "-MF", "deps.d"] + C, {}),
        ("opt -M", "zrc", ["-M"] + C, {}),
        ("opt -P", "zrc", ["-P", "a.c"], {}),
        ("opt -U", "zrc", ["-UX"] + C, {}),
        ("opt -a", "zrc", ["-a"] + C, {}),
        ("opt -g", "zrc", ["-g"] + C, {}),
        ("opt -p", "zrc", ["-p", "a.c"], {}),
        ("opt -q missing", "zrc", ["-q"], {}),
        ("opt -ma", "zrc", ["-ma"] + C, {}),
        ("opt -k", "zrc", ["-k"] + C, {}),
        ("opt -r", "zrc", ["-r", "y.o"], {}),
        ("opt -s", "zrc", ["-s", "y.o"], {}),
        ("opt -e", "zrc", ["-e", "start", "y.o"], {}),
        ("opt -h", "zrc", ["-h", "libx.so", "y.o"], {}),
        ("opt -o", "zrc", ["-o", "prog", "a.c"], {}),
        ("opt -o directory", "zrc", ["-o", "outdir", "-c", "a.c"], {}),
        ("opt -o C source", "zrc", ["-o", "b.c", "a.c"], {}),
        ("opt -o empty", "zrc", ["-o", "", "a.c"], {}),
        ("opt -l", "zrc", ["-lm", "y.o"], {}),
        ("opt -u", "zrc", ["-u", "sym"], {}),
        ("opt -L", "zrc", ["-L/lib/x", "y.o"], {}),
        ("opt -R", "zrc", ["-R/run", "y.o"], {}),
        ("opt -w", "zrc", ["-w"] + C, {}),
        ("opt -y", "zrc", ["-yn"] + C, {}),
        ("opt -O0", "zrc", ["-O0"] + C, {}),
        ("opt -O1", "zrc", ["-O1"] + C, {}),
        ("opt -O2", "zrc", ["-O2"] + C, {}),
        ("opt -O3", "zrc", ["-O3"] + C, {}),
        ("opt -O4", "zrc", ["-O4"] + C, {}),
        ("opt -O5", "zrc", ["-O5"] + C, {}),
        ("opt -O", "zrc", ["-O"] + C, {}),
        ("opt -Q", "zrc", ["-Q"] + C, {}),
        ("opt -Qn", "zrc", ["-Qn", "y.o"], {}),
        ("opt unknown", "zrc", ["-Zfoo"] + C, {}),
        ("opt --", "zrc", ["-c", "--", "a.c"], {}),
        ("opt -", "zrc", ["-", "-c", "a.c"], {}),
        ("opt missing argument -o", "zrc", ["-o"], {}),
        ("opt missing argument -D", "zrc", ["-c", "a.c", "-D"], {}),
        ("opt configured", "zrc", C, {"cfg": "\toptions = -O2,-qhot,-DCFG\n"}),
        ("opt configured bad", "zrc", C, {"cfg": "\toptions = bad\n"}),
        ("opt configured unknown", "zrc", C, {"cfg": "\toptions = -Zcfg\n"}),
        ("opt configured -G", "zrc", C, {"cfg": "\toptions = -G\n"}),
        ("opt cppopt attribute", "zrc", C, {"cfg": "\tcppopt = \"DI\"\n"}),
        ("opt ldargopt", "zrc", ["-Xlink", "one", "y.o"], {"cfg": "\tldargopt = Xlink:1\n"}),
        ("opt -nostartfiles qorp", "zrc", ["-nostartfiles", "-nostdlib", "y.o"], {"cfg": "\tnorda_mode = qorp\n"}),
    ]


def kind_rows():
    """Source kinds, linking, echo forms and the combinations of the compile loops."""
    rows = []
    inputs = [("C", ["a.c"]), ("C++", ["x.cpp"]), ("asm", ["h.s"]), ("cpp asm", ["x.S"]),
              ("object", ["y.o"]), ("archive", ["y.o", "lib.a"]), ("mixed", ["a.c", "x.cpp", "h.s", "x.S", "y.o"])]
    for title, files in inputs:
        for echo in ([], ["-#"], ["-v"], ["-V"]):
            rows.append((f"kind {title} link {' '.join(echo)}".strip(), "zrc", echo + files, {}))
            rows.append((f"kind {title} -c {' '.join(echo)}".strip(), "zrc", echo + ["-c"] + files, {}))
    rows += [
        ("kind C++ by zrC", "zrC", ["x.cpp"], {}),
        ("kind C++ -S", "zrC", ["-S", "x.cpp"], {}),
        ("kind C++ -E", "zrC", ["-E", "x.cpp"], {}),
        ("kind .i by zrC", "zrC", ["-c", "p.i"], {}),
        ("kind .S -E", "zrc", ["-E", "x.S"], {}),
        ("kind .S -P", "zrc", ["-P", "x.S"], {}),
        ("kind .s -S", "zrc", ["-S", "h.s"], {}),
        ("kind unknown suffix -c", "zrc", ["-c", "a.c", "x.zz"], {}),
        ("kind unknown suffix link", "zrc", ["x.zz"], {}),
        ("kind missing input", "zrc", ["-c", "nothere.c"], {}),
        ("kind two sources -c -o", "zrc", ["-c", "-o", "x.o", "a.c", "b.c"], {}),
        ("kind two sources -S -o", "zrc", ["-S", "-o", "x.s", "a.c", "b.c"], {}),
        ("kind two sources link", "zrc", ["a.c", "b.c"], {}),
        ("kind -o h.s over h.s", "zrc", ["-qnocrt", "-qnolib", "-o", "h.s", "h.s"], {}),
        ("kind -# shows its removals", "zrc", ["-#", "a.c", "x.S"], {}),
        ("kind -V quoting", "zrc", ["-V", "-DA=a b", "-DB=a *", "-DC=f(x)"] + C, {}),
        ("kind -v -qkeeptmp", "zrc", ["-v", "-qkeeptmp", "a.c"], {}),
        ("kind test options", "zrc", C, {"env": {"__zrC_test_options": "-qtest"}}),
        ("kind extra objects", "zrc", ["a.c"], {"env": {"ZRC_STANDIN_EXTRA_OBJECTS": "e1.o,e2.o"}}),
    ]
    # What the compiles add to the slots' arguments as they go, and the link's own choice of the IPA
    # link step: -S once per source, the assembler's flags once per assembly, -qsmp=noopt.
    rows += [
        ("kind .upc is an unknown suffix", "zrc", ["-c", "u.upc"], {"files": {"u.upc": "int u;\n"}}),
        ("kind -S over three sources", "zrc", ["-S", "a.c", "b.c", "x.S"], {}),
        ("kind assembler flags over .S and .s -v", "zrc", ["-v", "x.cpp", "h.s", "x.S"], {}),
        ("kind -qipa link over two sources -#", "zrc", ["-#", "-qipa", "a.c", "b.c"], {}),
        ("kind -qsmp=noopt -qipa link", "zrc", ["-qsmp=noopt", "-qipa", "a.c"], {}),
        ("kind -qsmp=noopt -qipa -S", "zrc", ["-S", "-qsmp=noopt", "-qipa", "a.c"], {}),
        ("kind -qpdf2 -qnoipa -qipa link", "zrc", ["-qpdf1", "-qpdf2", "-qnoipa", "-qipa", "-O2", "a.c"], {}),
    ]
    return rows


def personality_rows():
    names = ["zrc", "zrC", "c89", "c99", "kazzrc", "qorpzrc", "trovs_zrc", "c99x", "qozrc", "ndzkazzrc",
             "zrc++", "cc", "yqqorpzrc", "other"]
    rows = []
    for name in names:
        rows.append((f"name {name} -c", name, ["-v", "-c", "a.c", "h.s"], {"stanza": False}))
        rows.append((f"name {name} link", name, ["-v", "a.c"], {"stanza": False}))
    rows += [
        ("name c99 -I missing", "c99", ["-c", "-I/nonexistent", "a.c"], {"stanza": False}),
        ("name c99 -O1", "c99", ["-c", "-O1", "a.c"], {"stanza": False}),
        ("name c99 -o directory", "c99", ["-o", "outdir", "a.c"], {"stanza": False}),
        ("name zrC help", "zrC", [], {"stanza": False}),
        ("name kazzrc help", "zrc", [], {"cfg": "\tnorda_mode = kaz\n"}),
        ("mode OBJECT_MODE=64", "zrc", ["a.c"], {"env": {"OBJECT_MODE": "64"}}),
        ("mode OBJECT_MODE=32_64", "zrc", C, {"env": {"OBJECT_MODE": "32_64"}}),
        ("mode OBJECT_MODE=32_64 -q32", "zrc", ["-q32"] + C, {"env": {"OBJECT_MODE": "32_64"}}),
        ("mode OBJECT_MODE bad", "zrc", C, {"env": {"OBJECT_MODE": "32 "}}),
        ("mode kvt", "zrc", ["a.c"], {"cfg": "\tnorda_mode = kvt\n"}),
        ("mode qorp asm", "zrc", ["-c", "h.s"], {"cfg": "\tnorda_mode = qorp\n"}),
        ("mode kaz -S", "zrc", ["-S", "a.c"], {"cfg": "\tnorda_mode = kaz\n"}),
        ("help none", "zrc", [], {}),
        ("help -c", "zrc", ["-c"], {}),
        ("help pager words", "zrc", [], {"env": {"PAGER": "{exe}/pager -n"}}),
        ("help missing", "zrc", [], {"cfg": "\tdefaultmsg = /nonexistent\n"}),
        ("config missing stanza", "zrc", C, {"env": {"ZR_CONFIG": "{root}/zrc.cfg:nostanza"}}),
        ("config missing file", "zrc", C, {"env": {"ZR_CONFIG": "{root}/none.cfg"}}),
        ("config user file", "zrc", C, {"env": {"ZRC_USR_CONFIG": "/nonexistent/u.cfg"}}),
        ("env ZR_LINKER", "zrc", ["y.o"], {"env": {"ZR_LINKER": "/usr/local/bin/ld.gold"}}),
    ]
    return rows


def failure_rows():
    rows = []
    for role, env_role, args in [("cfront", "CFRONT", C), ("cxxfront", "CXXFRONT", ["-c", "x.cpp"]),
                                 ("backend", "BACKEND", C), ("as", "AS", ["-c", "h.s"]), ("ld", "LD", ["y.o"]),
                                 ("ipa", "IPA", ["-qipa", "a.c"]), ("dis", "DIS", ["-S", "-qipa", "a.c"])]:
        for status in ("1", "34", "40", "signal:11", "signal:2"):
            rows.append((f"fail {role} {status}", "zrc", args, {"env": {f"ZRC_STANDIN_EXIT_{env_role}": status}}))
    rows += [
        ("fail missing component", "zrc", C, {"cfg": "\tccomp = /nonexistent/cc\n"}),
        ("fail missing C++ front end", "zrC", ["-c", "x.cpp"], {"cfg": "\tcppcomp = /nonexistent/cxx\n"}),
        ("fail checker", "zrc", ["-qdebug=checkilcode"] + C, {"env": {"ZRC_STANDIN_EXIT_CHECKER": "2"}}),
        ("fail link keeps objects", "zrc", ["a.c"], {"env": {"ZRC_STANDIN_EXIT_LD": "1"}}),
    ]
    return rows


def all_rows():
    return option_rows() + q_rows() + kind_rows() + personality_rows() + failure_rows()
