"""Signed outputs stay byte-identical across changes of kazseal's code: a table of inputs is signed by
kazseal_fixed_random (kazseal's own run with a counting byte sequence as its random source, a test
stand-in) and each output is compared with the digest recorded from an earlier build.

The signing key is made at test time (no private key is committed), so the two parts that depend on
it, the signature and the certificate, are zeroed before the digest is taken. The signature is then
checked with the certificate's key: PKCS#1 v1.5 signatures are deterministic, so a valid one over
identical hashed bytes is the identical signature. The certificate has a fixed form (serial 1,
one name, no extensions), hence a fixed length, on which the layout depends."""
import hashlib
import os
import random
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import kazel_elf as k  # noqa: E402
import secure_image_check as sic  # noqa: E402
from kazseal_fixtures import TEXT, KeyedTestCase, openssl, standard_elf  # noqa: E402
from programs import run_program  # noqa: E402

MIB = 1 << 20
FIXTURE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
CERT_CONFIG = "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = kazseal comparison\n"
CERT_LENGTH = 690  # DER length of that certificate with a 2048-bit key


def pattern(seed, size):
    return random.Random(seed).randbytes(size)


def big_sections():
    """A code section of several MiB, and data across the 3 MiB mark of the image."""
    return [k.text(".text", 0x80, pattern(1, 2 * MIB + MIB // 2 + 0x123)),
            k.data(".data", 0x80 + 3 * MIB - 0x47, pattern(2, 0x95)),
            k.bss(".bss", 0x80 + 3 * MIB + 0x60, 0x400),
            k.Section(".comment", data=b"big\0")]


def gap_sections():
    """Data far behind the code, an ALLOC note between them: the image is mostly gap."""
    note = k.Section(".note", k.SHT_NOTE, k.SHF_ALLOC, 0x80 + 0x200, b"\xee" * 0x40, align=4)
    return [k.text(".text", 0x80, TEXT), note, k.data(".data", 0x80 + 5 * MIB + 7, pattern(3, 0x1001))]


def assembled():
    with open(os.path.join(FIXTURE_DIR, "kazel_prog.elf"), "rb") as f:
        return f.read()


# (label, input, scrambling argument or None, recorded SHA-256 of the output with signature and certificate zeroed)
CASES = [
    ("standard", standard_elf, None, "4474bab0bf0e5be33654fa01bf77a50df0083d8d4130dd0645a55c11e0b96da9"),
    ("standard, .data", standard_elf, ".data", "1a64f4acb51ab232b86cfe8a95beb5ca9f7281b10878ec52277a3a1e74bdcd40"),
    ("standard, ALL", standard_elf, "ALL", "411084fbaebc8fed50b35cfdb68cb223afc12d0ad21be25f0fa257c827f5485a"),
    ("renamed first section, ALL",
     lambda: k.build([k.text(".init", 0x80, TEXT), k.data(".data", 0x190, TEXT[:0x24])], symbols=[]), "ALL",
     "4c69abe938cb92baf66bba6b3fa71dc6df7dc50ee799b5b3000a37a8a56b3118"),
    ("several MiB", lambda: k.build(big_sections()), None,
     "cd84ab7ee7666eaae49cc4e0aba6f5554689a2d4687fc6c33912f37a37e8c02c"),
    ("several MiB, .data across 3 MiB", lambda: k.build(big_sections()), ".data",
     "759155ccec4d4c1a22c2696681e41d06535ea474eb9b38f9e060bcd2169c59b6"),
    ("several MiB, .text larger than a MiB", lambda: k.build(big_sections()), ".text",
     "7e67c7c4f0f4cc9f8bc0612243e2d6a03b6e355096f1f3b8a5b95cb996aac5b5"),
    ("several MiB, ALL", lambda: k.build(big_sections()), "ALL",
     "fef60f786467c498100aebb5842ca960168c8151bf762c8ebe841980ac5b237e"),
    ("gap", lambda: k.build(gap_sections()), None,
     "6369a08e3d723d71be8729c8444bbb354f8b91a397295ab17678d64d853fdfb5"),
    ("gap, ALL", lambda: k.build(gap_sections()), "ALL",
     "a5a527d6d289fc2e441ecd83e4f2ef53a60af3f7e709430ad92223e7e17f9925"),
    ("assembled, .data", assembled, ".data", "18d30a1871d4196a1420df447a0868072e966398755c7d1d5e13afbdb3d8a815"),
]


def normalised_digest(raw):
    """SHA-256 of the output file with the signature and the certificate bytes zeroed; the image."""
    elf = k.ElfFile(raw)
    load = elf.phdrs[0]
    image = sic.SecureImage(raw[load["offset"]:load["offset"] + load["filesz"]])
    out = bytearray(raw)
    for offset, length in ((image.sig_off, image.sig_len), (image.cert_off, image.cert_len)):
        at = load["offset"] + offset
        out[at:at + length] = bytes(length)
    return hashlib.sha256(out).hexdigest(), image


class SameOutputTest(KeyedTestCase):
    # The key set of the other tests is replaced by one key with a certificate of a fixed serial, whose
    # bytes the recorded digests assume.
    @classmethod
    def setUpClass(cls):
        cls._keydir = tempfile.TemporaryDirectory(prefix="kazseal-same-")
        d = cls._keydir.name
        cls.key = os.path.join(d, "key.pem")
        cls.cert = os.path.join(d, "cert.der")
        config = os.path.join(d, "cert.cnf")
        with open(config, "w") as f:
            f.write(CERT_CONFIG)
        openssl("genrsa", "-traditional", "-out", cls.key, "2048")
        openssl("req", "-new", "-x509", "-key", cls.key, "-config", config, "-days", "2", "-set_serial", "1",
                "-outform", "DER", "-out", cls.cert)
        with open(cls.cert, "rb") as f:
            cls.cert_der = f.read()

    def test_outputs_match_the_recorded_ones(self):
        self.assertEqual(len(self.cert_der), CERT_LENGTH, "the certificate's form changed; the digests assume it")
        for label, make, scramble, recorded in CASES:
            with self.subTest(label):
                infile = self.work.write("in.elf", make())
                outfile = self.work.path("out.elf")
                extra = () if scramble is None else (scramble,)
                result = run_program("kazseal_fixed_random", infile, outfile, self.key, self.cert, *extra)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                digest, image = normalised_digest(self.work.read("out.elf"))
                self.assertEqual(image.cert, self.cert_der)
                self.assertTrue(sic.verify_signature(image, self.cert_der, self.work.dir))
                self.assertEqual(digest, recorded)


if __name__ == "__main__":
    unittest.main()
