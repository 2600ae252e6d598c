"""End-to-end tests of every input kazseal refuses: exact messages, codes and exit statuses."""
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import kazel_elf as k  # noqa: E402
from kazseal_fixtures import TEXT, USAGE, KeyedTestCase, openssl, preloading, standard_elf  # noqa: E402
from programs import program_command, run_program  # noqa: E402

KEY_BEGIN = b"-----BEGIN RSA PRIVATE KEY-----"
KEY_END = b"-----END RSA PRIVATE KEY-----"
NOT_KAZEL = "Failure: File is not a supported Kazel executable.\n"


def failure(code):
    return "Failure: return code = %d\n" % code


def open_failure(path, err):
    return "Failure: open returned %d (0x%X) for file %s.\n%s\n" % (err, err, path, os.strerror(err))


def key_not_pem(detail, code):
    return detail + "Failure: unable to read RSA private key %d (0x%X)\n" % (code, code & 0xFFFFFFFF) + failure(-4)


def normalise(out):
    """The usage line names the program as invoked; compare it without the path."""
    return re.sub(r"^Usage: \S+ ", "Usage: kazseal ", out, flags=re.M)


def patched(raw, offset, fmt, value):
    raw = bytearray(raw)
    struct.pack_into(fmt, raw, offset, value)
    return bytes(raw)


def elf_of(*sections, **options):
    return k.build(list(sections), **options)


def text_at(addr, size=0x104):
    return k.text(".text", addr, TEXT[:size] + bytes(max(0, size - len(TEXT))))


class RefusedInputTest(KeyedTestCase):
    def run_kazseal(self, elf=None, key=None, cert=None, extra=(), infile=None, outfile=None):
        infile = infile or self.work.write("in.elf", standard_elf() if elf is None else elf)
        outfile = outfile or self.work.path("out.elf")
        key = key or self.keys.path("key.pem")
        cert = cert or self.keys.path("cert.pem")
        result = run_program("kazseal", infile, outfile, key, cert, *extra)
        self.assertEqual(result.stderr, b"")
        return normalise(result.stdout.decode()), result.returncode

    def check(self, expected_out, code, files=("in.elf",), **run_args):
        """Runs kazseal, which must fail with `expected_out` and `code` and leave in the work
        directory exactly the `files` the test put there (no output, no temporary)."""
        out, status = self.run_kazseal(**run_args)
        self.assertEqual(out, expected_out)
        self.assertEqual(status, code & 0xFF)
        self.assertEqual(sorted(os.listdir(self.work.dir)), sorted(files))

    def test_argument_count(self):
        for count in (0, 3, 7):
            with self.subTest(count=count):
                result = run_program("kazseal", *["x"] * count)
                self.assertEqual(normalise(result.stdout.decode()), USAGE.format("kazseal") + failure(1))
                self.assertEqual(result.returncode, 1)

    def test_missing_files(self):
        missing = self.work.path("missing")
        self.check(open_failure(missing, 2) + USAGE.format("kazseal") + failure(-3), -3, files=(), infile=missing)
        self.check(open_failure(missing, 2) + failure(-101), -101, key=missing)
        self.check(open_failure(missing, 2) + failure(-101), -101, cert=missing)
        self.check("Failure: error reading file %s.\n%s\n" % (self.work.dir, os.strerror(21)) + failure(-104),
                   -104, key=self.work.dir)

    def test_key_forms_refused_after_decoding(self):
        w = self.work.write
        cases = [
            ("pkcs8 pem", self.keys.path("pkcs8.pem")),
            ("pkcs8 der", self.keys.path("pkcs8.der")),
            ("empty", self.keys.path("empty.key")),
            ("text without boundary", w("text.key", b"this is no key\n")),
            ("certificate as key", self.keys.path("cert.der")),
            ("public key shape", w("pub.der", bytes.fromhex("3006020100020105"))),
        ]
        for label, key in cases:
            with self.subTest(label):
                out, status = self.run_kazseal(key=key)
                lines = out.splitlines(keepends=True)
                self.assertEqual(lines[0], "Failure: unable to read RSA private key\n")
                self.assertEqual(lines[-1], failure(-5))
                for line in lines[1:-1]:
                    self.assertTrue(line.startswith("d2i_RSAPrivateKey() -> error:"), line)
                self.assertEqual(status, 251)

    def test_key_pem_conversion_failures(self):
        w = self.work.write
        with open(self.keys.path("encrypted.pem"), "rb") as f:
            encrypted = f.read()
        body = encrypted.split(KEY_BEGIN)[1].split(KEY_END)[0]
        body_len = len(body.replace(b"\n", b"").replace(b"\r", b"").replace(b" ", b""))
        length_text = "Failure: data for base64decode was not a multiple of 4 bytes (%d)\n"
        cases = [
            ("encrypted", self.keys.path("encrypted.pem"), key_not_pem(length_text % body_len, -1201)),
            ("no end boundary", w("a.pem", KEY_BEGIN + b"\nQUJD\n"),
             key_not_pem("Failure: malformed PEM key\n", -1223)),
            ("end boundary cut off", w("b.pem", KEY_BEGIN + b"\nQUJD\n" + KEY_END[:-1]),
             key_not_pem("Failure: malformed PEM key\n", -1223)),
            ("nothing after begin", w("c.pem", b"junk " + KEY_BEGIN),
             key_not_pem("Failure: malformed PEM key\n", -1223)),
            ("empty body", w("d.pem", KEY_BEGIN + b"\r\n \n" + KEY_END),
             key_not_pem("Failure: no information from PEM representation of key\n", -1211)),
            ("body not a multiple of 4", w("e.pem", KEY_BEGIN + b"\nQUJDR\n" + KEY_END),
             key_not_pem(length_text % 5, -1201)),
        ]
        if body_len % 4 == 0:
            cases.pop(0)
        written = ["a.pem", "b.pem", "c.pem", "d.pem", "e.pem", "in.elf"]
        for label, key, expected in cases:
            with self.subTest(label):
                self.check(expected, -4, files=written, key=key)

    def test_certificate_pem_failure(self):
        cert = self.work.write("cert.pem", b"-----BEGIN CERTIFICATE-----\nQUJD\n")
        self.check("Failure: malformed PEM key\nFailure: unable to read RSA public key certificate\n" + failure(-6),
                   -6, files=("cert.pem", "in.elf"), cert=cert)

    def assert_no_key_material(self, out):
        with open(self.keys.path("key.pem"), "rb") as f:
            body = b"".join(f.read().split(KEY_BEGIN)[1].split(KEY_END)[0].split())
        with open(self.keys.path("key.der"), "rb") as f:
            der = f.read()
        for name in os.listdir(self.work.dir):
            with open(self.work.path(name), "rb") as f:
                content = f.read()
            if name != "cert.file":
                self.assertNotIn(der[-64:], content, name)
                self.assertNotIn(body[-64:], content, name)
        self.assertNotIn(body[-64:].decode(), out)

    def test_certificate_not_x509(self):
        with open(self.keys.path("key.pem"), "rb") as f:
            key_pem = f.read()
        with open(self.keys.path("key.der"), "rb") as f:
            key_der = f.read()
        with open(self.keys.path("cert.pem"), "rb") as f:
            cert_pem = f.read()
        garbled = cert_pem.replace(b"\nMII", b"\nAII", 1)
        cases = [
            ("private key PEM", key_pem),
            ("private key DER", key_der),
            ("any bytes", b"any bytes at all\x00\x01\x02"),
            ("certificate and trailing bytes", self.keys.cert_der + b"\0"),
            ("certificate cut short", self.keys.cert_der[:-1]),
            ("PEM body not a certificate", garbled),
        ]
        for label, content in cases:
            with self.subTest(label):
                cert = self.work.write("cert.file", content)
                out, status = self.run_kazseal(cert=cert)
                self.assertEqual(status, 249, out)
                lines = out.splitlines(keepends=True)
                self.assertEqual(lines[0], "Failure: file %s does not hold an X.509 certificate\n" % cert)
                for line in lines[1:-1]:
                    self.assertTrue(line.startswith("d2i_X509() -> error:"), line)
                self.assertEqual(lines[-1], failure(-7))
                self.assertEqual(sorted(os.listdir(self.work.dir)), ["cert.file", "in.elf"])
                self.assert_no_key_material(out)

    def test_certificate_for_another_key(self):
        p = self.work.path
        openssl("req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", p("other.key"), "-subj", "/CN=other",
                "-days", "2", "-out", p("other-rsa.pem"))
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", p("other.key"), "-subj", "/CN=other", "-days", "2", "-outform", "DER",
                "-out", p("other-ec.der"))
        os.unlink(p("other.key"))
        for name in ("other-rsa.pem", "other-ec.der"):
            with self.subTest(name):
                self.check("Failure: certificate in file %s is not for the signing key\n" % p(name) + failure(-8), -8,
                           files=("in.elf", "other-ec.der", "other-rsa.pem"), cert=p(name))

    def test_empty_certificate_refused(self):
        cert = self.work.write("empty.cert", b"")
        self.check("Failure: internal error - missing verification key\n" + failure(-1102), -1102,
                   files=("empty.cert", "in.elf"), cert=cert)

    def test_elf_header_checks(self):
        good = standard_elf()
        no_sections = patched(patched(good, 32, ">I", 0), 48, ">H", 0)
        cases = [
            ("empty file", b"", "Failure: file is not an ELF executable.\n", -202),
            ("text file", b"hello, world\n" * 10, "Failure: file is not an ELF executable.\n", -202),
            ("bad magic", b"\x7fELG" + good[4:], "Failure: file is not an ELF executable.\n", -202),
            # libelf itself declines an identification of another version
            ("identification version", good[:6] + b"\x02" + good[7:], "Failure: file is not an ELF executable.\n",
             -202),
            ("little-endian", standard_elf(ei_data=1), NOT_KAZEL, -204),
            ("64-bit", b"\x7fELF\x02\x02\x01" + bytes(9) + good[16:], NOT_KAZEL, -204),
            ("shared object", standard_elf(e_type=3), NOT_KAZEL, -204),
            ("PowerPC machine", standard_elf(machine=20), NOT_KAZEL, -204),
            ("flags", standard_elf(e_flags=1), NOT_KAZEL, -204),
            ("header version", standard_elf(e_version=2), NOT_KAZEL, -204),
            ("no program headers", standard_elf(phdrs=[]),
             "Failure: elf_getphdr returned NULL\nfile has no program header\n", -205),
            ("no section headers", no_sections, "Failure: malloc failed on request for 0 bytes.\n", -207),
        ]
        for label, elf, expected, code in cases:
            with self.subTest(label):
                self.check(expected + failure(code), code, elf=elf)

    def test_entry_point_outside_the_image(self):
        # the standard image covers addresses 0x80 to 0x1BF
        outside = "Failure: entry point 0x%X is outside the signed image of 0x%X bytes at address 0x80.\n"
        for entry in (0, 0x7F, 0x1C0, 0xFFFFFFFF):
            with self.subTest(entry=hex(entry)):
                self.check(outside % (entry, 0x140) + failure(-204), -204, elf=standard_elf(entry=entry))
        # an image without bytes has no address to start at, wherever its bss lies
        empty = k.build([k.text(".text", 0x80, b""), k.bss(".bss", 0x80, 0x40)])
        for extra in ((), ("ALL",)):
            with self.subTest(extra=extra):
                self.check(outside % (0x80, 0) + failure(-204), -204, elf=empty, extra=extra)
        for entry in (0x80, 0x1BF):
            with self.subTest(entry=hex(entry)):
                out, status = self.run_kazseal(elf=standard_elf(entry=entry))
                self.assertEqual((out, status), ("", 0))

    def test_input_that_is_not_a_regular_file(self):
        # refused before libelf reads anything, and a FIFO without a writer does not hold the run
        os.mkdir(self.work.path("adir"))
        os.mkfifo(self.work.path("fifo"))
        for infile in (self.work.path("adir"), self.work.path("fifo"), "/dev/null"):
            with self.subTest(infile):
                self.check("Failure: file %s is not a regular file.\n" % infile + USAGE.format("kazseal") + failure(-3),
                           -3, files=("adir", "fifo"), infile=infile)
        # standard input from a pipe, named as /dev/stdin
        command = program_command("kazseal", "/dev/stdin", self.work.path("out.elf"), self.keys.path("key.pem"),
                                  self.keys.path("cert.pem"))
        result = subprocess.run(command, input=standard_elf(), capture_output=True, timeout=60)
        self.assertEqual(normalise(result.stdout.decode()), "Failure: file /dev/stdin is not a regular file.\n"
                         + USAGE.format("kazseal") + failure(-3))
        self.assertEqual(result.returncode, 253)
        self.assertEqual(sorted(os.listdir(self.work.dir)), ["adir", "fifo"])

    def test_section_data_past_end_of_file(self):
        good = standard_elf()
        parsed = k.ElfFile(good)

        def with_field(name, field_offset, value):
            return patched(good, parsed.e_shoff + 40 * parsed.index_of(name) + field_offset, ">I", value)

        sh_offset, sh_size = 16, 20
        cases = [
            (".data", "offset past the end", with_field(".data", sh_offset, len(good) + 0x100)),
            (".data", "size running past the end", with_field(".data", sh_size, 0x10000)),
            (".text", "offset wrapping 32 bits", with_field(".text", sh_offset, 0xFFFFFF00)),
            (".symtab", "table past the end", with_field(".symtab", sh_offset, len(good) - 8)),
        ]
        for name, label, elf in cases:
            with self.subTest(label):
                number = parsed.index_of(name)
                self.check("Failure: data of section %d, %s, lies past the end of the file.\n" % (number, name)
                           + failure(-211), -211, elf=elf)
        # a NOBITS section has no bytes in the file, wherever its offset points
        out, status = self.run_kazseal(elf=with_field(".bss", sh_offset, 0x7FFFFFF0))
        self.assertEqual((out, status), ("", 0))

    def test_section_to_scramble(self):
        cases = [
            (".nothere", "Failure: section, .nothere, not found\n", -601),
            (".comment", "Failure: specified section, .comment, is not an ALLOC'ed section\n", -13),
            (".bss", "Failure: specified section, .bss, does not have any associated code or initialized data\n",
             -14),
        ]
        for name, expected, code in cases:
            with self.subTest(name):
                self.check(expected + failure(code), code, extra=(name,))

    def test_merge_errors(self):
        comment = k.Section(".comment", data=b"c\0")
        cases = [
            ("overlap", elf_of(text_at(0x80), k.data(".data", 0x100, b"d" * 0x24)),
             "Failure: address for section 2 overlaps previous sections\n", -701),
            ("two overlaps", elf_of(text_at(0x80), k.data(".data", 0x100, b"d" * 0x24),
                                    k.data(".more", 0x110, b"m" * 8)),
             "Failure: address for section 2 overlaps previous sections\n"
             "Failure: address for section 3 overlaps previous sections\n", -701),
            ("non-ALLOC between", elf_of(text_at(0x80), comment, k.data(".data", 0x190, b"d" * 4)),
             "Failure: non-ALLOCed section before ALLOC section 3\n", -703),
            ("overlap then gap", elf_of(text_at(0x80), k.data(".data", 0x100, b"d" * 4), comment,
                                        k.data(".more", 0x200, b"m" * 4)),
             "Failure: address for section 2 overlaps previous sections\n"
             "Failure: non-ALLOCed section before ALLOC section 4\n", -703),
            ("no ALLOC section", elf_of(comment, phdrs=[(1, 0, 0x80, 0, 0, 4, 4)]), "Failure: unable to find code and data sections\n", -704),
            ("only NOBITS", elf_of(k.bss(".bss", 0x80, 0x40)),
             "Failure: unable to find code and data sections\n", -704),
            ("NOBITS first", elf_of(k.bss(".bss", 0x80, 0x10), text_at(0x90)),
             "Failure: first ALLOC section 1 holds no code or initialized data\n", -704),
            ("name table in run", elf_of(text_at(0x80, 0x10), shstrtab_index=2, shstrtab_flags=k.SHF_ALLOC,
                                         shstrtab_addr=0x90),
             "Failure: shared string section is one of the ALLOC sections\n", -705),
            ("below 0x80", elf_of(text_at(0x7C)),
             "Failure: virtual address for loading program does not allow memory for headers\n", -706),
            ("wrapping address", elf_of(text_at(0x80), k.data(".data", 0xFFFFFFF0, b"d" * 0x20)),
             "Failure: image of 4294967184 bytes is too large (2 GiB or more).\n", -707),
        ]
        for label, elf, expected, code in cases:
            with self.subTest(label):
                self.check(expected + failure(code), code, elf=elf)

    def test_output_layout_beyond_32_bits(self):
        # three tiny sections that ask for 2 GiB alignment each: their offsets would wrap
        elf = bytearray(elf_of(text_at(0x80), *[k.Section(".c%d" % i, data=b"c\0") for i in range(3)]))
        shoff = struct.unpack_from(">I", elf, 32)[0]
        for n in (2, 3, 4):
            struct.pack_into(">I", elf, shoff + 40 * n + 32, 0x80000000)
        out, status = self.run_kazseal(elf=bytes(elf))
        self.assertRegex(out, r"\AFailure: unable to update ELF program header\.\n"
                              r"layout of up to \d+ bytes is beyond 32-bit file offsets\n"
                              + re.escape(failure(-308)) + r"\Z")
        self.assertEqual(status, -308 & 0xFF)
        self.assertEqual(os.listdir(self.work.dir), ["in.elf"])

    def test_output_cannot_be_created(self):
        missing_dir = self.work.path("nodir/out.elf")
        self.check(open_failure(missing_dir, 2) + USAGE.format("kazseal") + failure(-17), -17, outfile=missing_dir)
        os.mkdir(self.work.path("adir"))
        out, status = self.run_kazseal(outfile=self.work.path("adir"))
        self.assertEqual(out, open_failure(self.work.path("adir"), 21) + USAGE.format("kazseal") + failure(-17))
        self.assertEqual(status, 239)

    def test_output_in_unwritable_directory_names_it(self):
        # run unprivileged: for root no directory is read-only
        unprivileged = None
        if os.geteuid() == 0:
            os.chmod(self.work.dir, 0o755)
            unprivileged = lambda: (os.setgid(65534), os.setuid(65534))  # noqa: E731
        key = shutil.copy(self.keys.path("key.pem"), self.work.path("key.pem"))
        cert = shutil.copy(self.keys.path("cert.pem"), self.work.path("cert.pem"))
        infile = self.work.write("in.elf", standard_elf())
        for name in (key, cert, infile):
            os.chmod(name, 0o644)
        readonly = self.work.path("ro")
        os.mkdir(readonly, 0o755)
        self.work.write("ro/old.elf", b"an executable")
        os.chmod(self.work.path("ro/old.elf"), 0o666)
        os.chmod(readonly, 0o555)
        self.addCleanup(os.chmod, readonly, 0o755)
        cases = [
            (self.work.path("ro/out.elf"), {}, readonly),
            (self.work.path("ro/old.elf"), {}, readonly),
            ("out.elf", dict(cwd=readonly), "."),
        ]
        for outfile, where, named in cases:
            with self.subTest(outfile):
                command = program_command("kazseal", infile, outfile, key, cert)
                result = subprocess.run(command, capture_output=True, preexec_fn=unprivileged, **where)
                self.assertEqual(normalise(result.stdout.decode()),
                                 "Failure: open returned 13 (0xD) for a new file in directory %s\n%s\n"
                                 % (named, os.strerror(13)) + USAGE.format("kazseal") + failure(-17))
                self.assertEqual(result.returncode, 239)
                self.assertEqual(sorted(os.listdir(readonly)), ["old.elf"])
                self.assertEqual(self.work.read("ro/old.elf"), b"an executable")

    def test_input_read_failure_while_streaming(self):
        # the stand-in fails every positioned read, as a failing disk would under the image's bytes
        shim = os.environ.get("KAZSEAL_FAIL_PREAD", "")
        self.assertTrue(shim and os.path.exists(shim), "KAZSEAL_FAIL_PREAD must name the built stand-in")
        infile = self.work.write("in.elf", standard_elf())
        outfile = self.work.write("out.elf", b"the earlier executable")
        command = program_command("kazseal", infile, outfile, self.keys.path("key.pem"), self.keys.path("cert.pem"))
        result = subprocess.run(command, capture_output=True, env=preloading(shim))
        self.assertEqual(result.stdout.decode(), "Failure: error reading file %s.\n%s\n" % (infile, os.strerror(5))
                         + failure(-212))
        self.assertEqual(result.returncode, -212 & 0xFF)
        self.assertEqual(sorted(os.listdir(self.work.dir)), ["in.elf", "out.elf"])
        self.assertEqual(self.work.read("out.elf"), b"the earlier executable")

    def test_device_as_output_keeps_its_node(self):
        # a null device of our own: written in place, never replaced by a file nor given a new mode
        device = self.work.path("null")
        try:
            os.mknod(device, 0o644 | stat.S_IFCHR, os.makedev(1, 3))
        except PermissionError:
            self.skipTest("device nodes cannot be made here")
        os.chmod(device, 0o644)
        out, status = self.run_kazseal(outfile=device)
        self.assertTrue(out.startswith("Failure: unable to update the ELF file.\n"), out)
        self.assertTrue(out.endswith(failure(-309)), out)
        self.assertEqual(status, -309 & 0xFF)
        st = os.stat(device)
        self.assertTrue(stat.S_ISCHR(st.st_mode))
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o644)
        self.assertEqual(sorted(os.listdir(self.work.dir)), ["in.elf", "null"])

    def test_failed_run_keeps_previous_output(self):
        outfile = self.work.write("out.elf", b"a good executable")
        out, status = self.run_kazseal(elf=elf_of(text_at(0x7C)), outfile=outfile)
        self.assertEqual(status, 62)
        self.assertEqual(self.work.read("out.elf"), b"a good executable")
        self.assertEqual(sorted(os.listdir(self.work.dir)), ["in.elf", "out.elf"])


if __name__ == "__main__":
    unittest.main()
