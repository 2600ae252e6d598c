"""Fixture for end-to-end tests of zrc: a private directory with stand-in components, a
configuration file pointing at them, and runs of the real zrc through testing/run-program."""
import json
import os
import shutil
import subprocess
import tempfile

from programs import program_command

STANDIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "standin.py")
BIN_DIR = os.environ.get("NORDA_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
MSG_DIR = os.path.abspath(os.path.join(BIN_DIR, "..", "zrc", "msg", "en_US", "qopdmsg.cat"))
STANDIN_NAMES = ["zrcentry", "zrCentry", "zrCcode", "ipa", "dis", "zrC", "vorq29", "pager", "as", "ld"]


class Sandbox:
    """One test's world: work directory, TMPDIR, stand-ins, configuration."""

    def __init__(self, stanza_text=None, extra=""):
        self.root = tempfile.mkdtemp(prefix="zrc-test-")
        self.work = os.path.join(self.root, "work")
        self.tmp = os.path.join(self.root, "tmp")
        self.exe = os.path.join(self.root, "exe")
        for d in (self.work, self.tmp, self.exe):
            os.mkdir(d)
        for name in STANDIN_NAMES:
            os.symlink(STANDIN, os.path.join(self.exe, name))
        self.log = os.path.join(self.root, "standin.log")
        self.prog = os.path.join(BIN_DIR, "zrc")
        self.config = os.path.join(self.root, "zrc.cfg")
        self.write_config(stanza_text if stanza_text is not None else self.default_stanzas(extra))

    def default_stanzas(self, extra=""):
        e = self.exe
        return (f"DEFLT:\n"
                f"\tccomp = {e}/zrcentry\n\tcppcomp = {e}/zrCentry\n\tcode = {e}/zrCcode\n"
                f"\tipa = {e}/ipa\n\tdis = {e}/dis\n\tzrC = {e}/zrC\n\tas = {e}/as\n\tld = {e}/ld\n"
                f"\tdefaultmsg = {MSG_DIR}\n\tcrt = /lib/crt0.o\n{extra}\n"
                f"zrc:\n\tuse = DEFLT\n\n"
                f"zrC:\n\tuse = DEFLT\n\n"
                f"c99:\n\tuse = DEFLT\n\n")

    def write_config(self, text):
        with open(self.config, "w") as f:
            f.write(text)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def env(self, stanza="zrc", **extra):
        env = {k: v for k, v in os.environ.items()
               if k not in ("OBJECT_MODE", "ZRC_USR_CONFIG", "PAGER", "NLSPATH", "ZR_LINKER")}
        config = self.config if stanza is None else f"{self.config}:{stanza}"
        env.update({"ZR_CONFIG": config, "TMPDIR": self.tmp,
                    "ZRC_STANDIN_LOG": self.log, "LC_ALL": "C", "PAGER": os.path.join(self.exe, "pager")})
        env.update({k: str(v) for k, v in extra.items()})
        return env

    def run(self, *args, stanza="zrc", name="zrc", env=None, timeout=60, **extra):
        e = self.env(stanza, **extra)
        if env:
            e.update(env)
        return subprocess.run(program_command(name, *args), capture_output=True, text=True,
                              cwd=self.work, env=e, timeout=timeout)

    def bin_with_names(self, *names):
        """A bin directory holding zrc under other invocation names; returns NORDA_BIN_DIR for it."""
        path = os.path.join(self.root, "bin")
        os.makedirs(path, exist_ok=True)
        for name in names:
            link = os.path.join(path, name)
            if not os.path.lexists(link):
                os.symlink(os.path.abspath(os.path.join(BIN_DIR, "zrc")), link)
        return path

    def start(self, *args, stanza="zrc", **extra):
        return subprocess.Popen(program_command("zrc", *args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, cwd=self.work, env=self.env(stanza, **extra))

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f]

    def roles(self):
        return [c["role"] for c in self.calls()]

    def call(self, role, index=0):
        found = [c for c in self.calls() if c["role"] == role]
        return found[index] if len(found) > index else None

    def tmp_left(self):
        left = []
        for dirpath, _dirs, files in os.walk(self.tmp):
            left += [os.path.join(dirpath, f) for f in files]
            if dirpath != self.tmp:
                left.append(dirpath)
        return left

    def file(self, name, text=""):
        path = os.path.join(self.work, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path
