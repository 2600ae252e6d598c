"""Fixtures for the tarvik end-to-end tests: agreement directories in UTF-16, a small clean
environment, locales built on demand, printer stand-ins, and runs of the real binary."""
import os
import shutil
import stat
import subprocess
import tempfile
import unicodedata

from programs import program_command

HERE = os.path.dirname(os.path.abspath(__file__))

LANGUAGES = ["cs", "en", "fr", "de", "it", "ja", "ko", "pl", "pt", "es", "tr", "zh", "zh_TW"]
COPY_NAMES = {"cs": "Czech", "en": "English", "fr": "French", "de": "German", "it": "Italian",
              "ja": "Japanese", "ko": "Korean", "pl": "Polish", "pt": "Portuguese", "es": "Spanish",
              "tr": "Turkish", "zh": "Chinese", "zh_TW": "Chinese_TW"}

# Variables a clean run still needs: where the binary is, and how it is to be started.
PASSED_THROUGH = ["NORDA_BIN_DIR", "NORDA_RUNNER", "NORDA_TESTING_DIR", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                  "LSAN_OPTIONS"]


def utf16(text, form="le-bom"):
    """UTF-16 bytes: 'le-bom', 'be-bom', or 'be' (big-endian without a byte-order mark)."""
    if form == "le-bom":
        return b"\xff\xfe" + text.encode("utf-16-le")
    if form == "be-bom":
        return b"\xfe\xff" + text.encode("utf-16-be")
    return text.encode("utf-16-be")


class Workspace:
    """A temporary directory with an agreement folder "la" and a status folder "st"."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tarvik-e2e-")
        self.la = os.path.join(self.root, "la")
        self.st = os.path.join(self.root, "st")
        os.mkdir(self.la)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def write_agreements(self, text_of=lambda code: f"Agreement text ({code}).\n", form="le-bom",
                         skip=()):
        for code in LANGUAGES:
            if code not in skip:
                self.write_la_file(f"LA_{code}", text_of(code), form)

    def write_la_file(self, name, text, form="le-bom"):
        with open(os.path.join(self.la, name), "wb") as f:
            f.write(utf16(text, form))

    def license_file(self, name):
        return os.path.join(self.st, "license", name)

    def read_license_file(self, name):
        with open(self.license_file(name), "rb") as f:
            return f.read()

    def printer_bin(self, record):
        """A folder holding "lp" and "lpr" stand-ins, to be put first in PATH."""
        bindir = self.path("bin")
        os.makedirs(bindir, exist_ok=True)
        os.makedirs(record, exist_ok=True)
        for name in ("lp", "lpr"):
            target = os.path.join(bindir, name)
            shutil.copyfile(os.path.join(HERE, "printer_standin.py"), target)
            os.chmod(target, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)
        return bindir


def display_columns(text):
    """Columns a terminal gives `text`: East Asian wide and fullwidth characters two, combining
    and format characters none, every other character one."""
    def columns(ch):
        if unicodedata.category(ch) in ("Mn", "Me", "Cf"):
            return 0
        return 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1
    return sum(map(columns, text))


def clean_env(**variables):
    """An environment as after `env -i`, plus the variables given (None values are left out)."""
    env = {name: os.environ[name] for name in PASSED_THROUGH if name in os.environ}
    env["PATH"] = "/usr/bin:/bin"
    env.update({k: v for k, v in variables.items() if v is not None})
    return env


def tarvik_command(*args):
    return program_command("tarvik", *args)


def run_tarvik(*args, env=None, input=b"", cwd=None, timeout=60, **popen):
    return subprocess.run(tarvik_command(*args), input=input, capture_output=True, timeout=timeout,
                          env=env if env is not None else clean_env(LANG="C"), cwd=cwd, **popen)


_locale_dir = None
_locales_built = set()
DEFAULT_LOCALES = ("de_DE.UTF-8", "de_DE.ISO-8859-1", "hy_AM.ARMSCII-8")


def _locale_byte_order_option():
    """Compiled locales are in the reading C library's byte order: that of the tarvik binary, which
    may run under an emulator on a host of the other order."""
    bin_dir = os.environ.get("NORDA_BIN_DIR", os.path.join(HERE, "..", "..", "build", "bin"))
    try:
        with open(os.path.join(bin_dir, "tarvik"), "rb") as f:
            ident = f.read(6)
    except OSError:
        return []
    if ident[:4] != b"\x7fELF":
        return []
    return ["--big-endian"] if ident[5] == 2 else ["--little-endian"]


def locale_dir(*names):
    """A LOCPATH folder with the locales named ("ja_JP.UTF-8"; by default de_DE.UTF-8,
    de_DE.ISO-8859-1 and hy_AM.ARMSCII-8, a codeset that ICU has no converter for), each built by
    localedef once per process."""
    global _locale_dir
    if _locale_dir is None:
        _locale_dir = tempfile.mkdtemp(prefix="tarvik-locales-")
        import atexit
        atexit.register(shutil.rmtree, _locale_dir, True)
    for name in names or DEFAULT_LOCALES:
        if name in _locales_built:
            continue
        source, charmap = name.split(".")
        target = os.path.join(_locale_dir, name)
        # localedef may warn (and say so in its status) and still build the locale.
        done = subprocess.run(["localedef", *_locale_byte_order_option(), "-i", source, "-f", charmap, target],
                              capture_output=True)
        if not os.path.isdir(target):
            raise RuntimeError(f"localedef could not build {target}: {done.stderr!r}")
        _locales_built.add(name)
    return _locale_dir
