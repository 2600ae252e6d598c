"""End-to-end: the golden table. Every row of golden_cases is run against the stand-in
components; standard output and error, exit status, the components' argument vectors and
environments and the files left behind (temporary names numbered in order of appearance) must
equal the results recorded in golden/expected.jsonl. GOLDEN_RECORD_ZRC=1 rewrites that file."""
import json
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.environ.get("NORDA_TESTING_DIR", ""), "zrc"))
sys.path.insert(0, HERE)
from zrctest import BIN_DIR, STANDIN, Sandbox  # noqa: E402
import golden_cases  # noqa: E402

EXPECTED = os.path.join(HERE, "golden", "expected.jsonl")
TEMP_PREFIXES = "zrcW0|zrcW1|zrcW2|zrcL|zrcS0|zrcAS|zrcDW|optf\\.|version\\.|obj"
NAMES = ["zrC", "c89", "c99", "kazzrc", "qorpzrc", "trovs_zrc", "c99x", "qozrc", "ndzkazzrc", "zrc++", "cc",
         "yqqorpzrc", "other"]
WORK_FILES = {
    "a.c": "int a;\n", "b.c": "int b;\n", "x.cpp": "int x;\n", "p.i": "int p;\n", "h.s": "\t.text\nf:\tblr\n",
    "x.S": "#define X 1\n\tblr\n", "y.o": "object y\n", "lib.a": "archive\n", "x.zz": "zz\n", "outdir/.keep": "",
}


class Normaliser:
    """Replaces the sandbox's paths by fixed names and each temporary name by its first-seen number."""

    def __init__(self, box, bindir):
        self.replacements = [(box.tmp, "<TMP>"), (box.root, "<ROOT>"), (os.path.abspath(bindir), "<BIN>"),
                             (bindir, "<BIN>"),
                             (os.path.abspath(os.path.join(BIN_DIR, "..")), "<BUILD>")]
        self.seen = {}

    def text(self, value):
        for real, token in self.replacements:
            value = value.replace(real, token)
        value = re.sub(r"<TMP>/zrc\.[A-Za-z0-9]{6}", lambda m: self.number("dir", m.group(0)), value)
        return re.sub(rf"(<PRIVATE[^>]*>/)({TEMP_PREFIXES})([A-Za-z0-9]{{6}})",
                      lambda m: m.group(1) + self.number(m.group(2), m.group(0)), value)

    def number(self, kind, real):
        key = (kind, real)
        if key not in self.seen:
            self.seen[key] = sum(1 for k in self.seen if k[0] == kind) + 1
        return f"<PRIVATE{self.seen[key]}>" if kind == "dir" else f"{kind}#{self.seen[key]}"

    def value(self, value):
        if isinstance(value, str):
            return self.text(value)
        if isinstance(value, list):
            return [self.value(v) for v in value]
        if isinstance(value, dict):
            return {self.text(k): self.value(v) for k, v in value.items()}
        return value


def files_left(box):
    left = {}
    for top in (box.work, box.tmp):
        for dirpath, dirs, files in os.walk(top):
            dirs.sort()
            for name in sorted(files) + ([] if files or dirs else ["/"]):
                path = os.path.join(dirpath, name) if name != "/" else dirpath + "/"
                if name == "/":
                    left[path] = None
                    continue
                with open(path, "rb") as f:
                    left[path] = f.read(400).decode("utf-8", "replace")
    return left


def run_case(row):
    name, invocation, args, settings = row
    box = Sandbox(extra=settings.get("cfg", "") + "\treadelf = {e}/readelf\n\tobjcopy = {e}/objcopy\n"
                  .replace("{e}", "{exe}"))
    try:
        return observe(box, name, invocation, args, settings)
    finally:
        box.cleanup()


def observe(box, name, invocation, args, settings):
    for extra in ("readelf", "objcopy"):
        os.symlink(STANDIN, os.path.join(box.exe, extra))
    text = open(box.config).read().replace("{exe}", box.exe)
    text += "".join(f"{n}:\n\tuse = DEFLT\n\n" for n in NAMES if n not in ("zrC",))
    box.write_config(text)
    for rel, content in {**WORK_FILES, **settings.get("files", {})}.items():
        box.file(rel, content)
    fill = {"root": box.root, "exe": box.exe, "work": box.work}
    bindir = box.bin_with_names(*NAMES) if invocation != "zrc" else BIN_DIR
    env = {"NORDA_BIN_DIR": bindir}
    env.update({k: v.format(**fill) for k, v in settings.get("env", {}).items()})
    stanza = None if settings.get("stanza") is False else "zrc"
    r = box.run(*[a.format(**fill) for a in args], name=invocation, stanza=stanza, env=env)
    norm = Normaliser(box, bindir)
    calls = []
    for call in box.calls():
        call.pop("pid", None)
        calls.append(norm.value(call))
    result = {"name": name, "status": r.returncode, "calls": calls, "stdout": norm.text(r.stdout),
              "stderr": norm.text(r.stderr)}
    result["files"] = norm.value(files_left(box))
    return result


# The table runs in shards, one test class each, so that ctest -j spreads it over several processes.
SHARDS = 8


class GoldenShard:
    shard = 0

    def test_table(self):
        rows = golden_cases.all_rows()
        if os.environ.get("GOLDEN_RECORD_ZRC"):
            if self.shard == 0:
                os.makedirs(os.path.dirname(EXPECTED), exist_ok=True)
                with open(EXPECTED, "w") as f:
                    for row in rows:
                        f.write(json.dumps(run_case(row), sort_keys=True) + "\n")
            return
        with open(EXPECTED) as f:
            expected = {e["name"]: e for e in map(json.loads, f)}
        self.assertEqual(sorted(expected), sorted(r[0] for r in rows), "table and recorded results differ")
        for row in rows[self.shard::SHARDS]:
            if row[3].get("host") and os.environ.get("NORDA_RUNNER"):
                continue
            with self.subTest(row[0]):
                self.assertEqual(run_case(row), expected[row[0]])


for _shard in range(SHARDS):
    globals()[f"Golden{_shard}"] = type(f"Golden{_shard}", (GoldenShard, unittest.TestCase), {"shard": _shard})


if __name__ == "__main__":
    unittest.main()
