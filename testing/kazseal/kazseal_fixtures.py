"""Keys, certificates and executables for the kazseal end-to-end tests, made at test time
(no private key is ever committed)."""
import os
import subprocess
import tempfile
import unittest

import kazel_elf as k

USAGE = (
    "Usage: {0} <infile> <outfile> <signKey> <signCert> [<encryptSec>]\n"
    "where\n"
    "    infile       is the name of the input file (Kazel ELF executable)\n"
    "    outfile      is the name of the output file (secure Kazel ELF executable)\n"
    "    signKey      is the name of the file containing the user private key for signing\n"
    "    signCert     is the name of the file containing the signed X.509 public key certificate\n"
    "                  for certifying the digital signature of the file\n"
    "    encryptSec   is the name of the section to encrypt or ALL if all\n"
)


def preloading(shim, **extra):
    """The environment that preloads the stand-in library `shim` into the program started."""
    env = dict(os.environ, **extra)
    if "qemu" in os.environ.get("NORDA_RUNNER", ""):
        env["QEMU_SET_ENV"] = "LD_PRELOAD=" + shim  # for the emulated program, not the emulator
    else:
        env["LD_PRELOAD"] = shim
    # a sanitizer build wants its runtime first; the stand-in comes before it
    env["ASAN_OPTIONS"] = ":".join(filter(None, (env.get("ASAN_OPTIONS"), "verify_asan_link_order=0")))
    return env


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


class KeySet:
    """A 2048-bit RSA key in every form the tests need, and a self-signed certificate for it."""

    def __init__(self, directory):
        self.dir = directory
        p = self.path
        openssl("genrsa", "-traditional", "-out", p("key.pem"), "2048")
        openssl("rsa", "-in", p("key.pem"), "-traditional", "-outform", "DER", "-out", p("key.der"))
        openssl("pkcs8", "-topk8", "-nocrypt", "-in", p("key.pem"), "-out", p("pkcs8.pem"))
        openssl("pkcs8", "-topk8", "-nocrypt", "-in", p("key.pem"), "-outform", "DER", "-out", p("pkcs8.der"))
        openssl("rsa", "-in", p("key.pem"), "-traditional", "-aes128", "-passout", "pass:secret",
                "-out", p("encrypted.pem"))
        openssl("req", "-new", "-x509", "-key", p("key.pem"), "-subj", "/CN=kazseal test signer",
                "-days", "2", "-out", p("cert.pem"))
        openssl("x509", "-in", p("cert.pem"), "-outform", "DER", "-out", p("cert.der"))
        with open(p("key.pem"), "rb") as f:
            pem = f.read()
        with open(p("key-crlf.pem"), "wb") as f:
            f.write(pem.replace(b"\n", b"\r\n"))
        with open(p("empty.key"), "wb"):
            pass
        with open(p("cert.der"), "rb") as f:
            self.cert_der = f.read()

    def path(self, name):
        return os.path.join(self.dir, name)


# The example executable: code at 0x80, data at 0x190, bss after it, then non-ALLOC sections.
TEXT = bytes((i * 7 + 3) % 256 for i in range(0x104))
DATA = bytes(range(0xA0, 0xA0 + 0x24))


def standard_sections():
    return [k.text(".text", 0x80, TEXT), k.data(".data", 0x190, DATA), k.bss(".bss", 0x1B4, 0x40),
            k.Section(".comment", data=b"kazel toolchain\0")]


def standard_symbols():
    return [k.Symbol("_start", 0x80, 1, k.STT_FUNC, k.STB_GLOBAL),
            k.Symbol("table", 0x190, 2, k.STT_OBJECT, k.STB_GLOBAL, size=0x24),
            k.Symbol("buffer", 0x1B4, 3, k.STT_OBJECT, k.STB_LOCAL, size=0x40),
            k.Symbol("note", 0, 4, k.STT_NOTYPE, k.STB_LOCAL),
            k.Symbol("limit", 0x1234, k.SHN_ABS, k.STT_NOTYPE, k.STB_GLOBAL)]


def standard_elf(**overrides):
    args = dict(symbols=standard_symbols())
    args.update(overrides)
    return k.build(standard_sections(), **args)


def expected_memory(sections):
    """The memory image from address 128: PROGBITS bytes at their addresses, zeros between."""
    prog = [s for s in sections if s.flags & k.SHF_ALLOC and s.sh_type == k.SHT_PROGBITS]
    end = max(s.addr + s.size for s in prog)
    size = (end - 128 + 15) // 16 * 16
    mem = bytearray(size)
    for s in prog:
        mem[s.addr - 128:s.addr - 128 + len(s.data)] = s.data
    return bytes(mem)


class Workdir:
    """A fresh temporary directory for one test."""

    def __init__(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="kazseal-")
        self.dir = self._tmp.name

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def cleanup(self):
        self._tmp.cleanup()


class KeyedTestCase(unittest.TestCase):
    """One key set for all the tests of a class (RSA keys are slow to make), a fresh work directory for each."""

    @classmethod
    def setUpClass(cls):
        cls._keydir = tempfile.TemporaryDirectory(prefix="kazseal-keys-")
        cls.keys = KeySet(cls._keydir.name)

    @classmethod
    def tearDownClass(cls):
        cls._keydir.cleanup()

    def setUp(self):
        self.work = Workdir()
        self.addCleanup(self.work.cleanup)
