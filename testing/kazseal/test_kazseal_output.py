"""End-to-end tests of kazseal's output: the secure image, its signature and the output ELF file."""
import os
import stat
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import kazel_elf as k  # noqa: E402
import secure_image_check as sic  # noqa: E402
from kazseal_fixtures import (DATA, TEXT, KeyedTestCase, expected_memory, openssl, standard_elf,  # noqa: E402
                              standard_sections)
from programs import program_command, run_program  # noqa: E402

FIXTURE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


class SignedOutputTest(KeyedTestCase):
    def sign(self, elf_bytes, *extra, key="key.pem", cert="cert.pem"):
        infile = self.work.write("in.elf", elf_bytes)
        outfile = self.work.path("out.elf")
        result = run_program("kazseal", infile, outfile, self.keys.path(key), self.keys.path(cert), *extra)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.stdout, b"", result.stdout.decode())
        self.assertEqual(result.returncode, 0)
        out = k.ElfFile(self.work.read("out.elf"))
        merged = out.sections[1]
        image = sic.SecureImage(out.section_bytes(1))
        return out, merged, image

    def check_image(self, image, memory, scrambled_range):
        self.assertEqual(image.layout_problems(), [])
        self.assertEqual(image.M, len(memory))
        self.assertEqual(image.memory_image(), memory)
        self.assertEqual(image.cert, self.keys.cert_der)
        self.assertEqual(image.sig_len, 256)
        self.assertTrue(sic.verify_signature(image, self.keys.cert_der, self.work.dir))
        self.assertEqual(image.signature, sic.openssl_signature(image, self.keys.path("key.pem"), self.work.dir))
        if scrambled_range is None:
            self.assertEqual((image.range_off, image.range_len, image.key_len, image.key_area), (0, 0, 0, 0))
            self.assertEqual(image.img[32:32 + image.M], memory)
        else:
            self.assertEqual((image.range_off, image.range_len), scrambled_range)
            self.assertEqual((image.key_len, image.key_area), (16, 16))
            start, length = scrambled_range[0] - 32, scrambled_range[1]
            raw = image.img[32:32 + image.M]
            self.assertEqual(raw[:start], memory[:start])
            self.assertEqual(raw[start + length:], memory[start + length:])
            self.assertNotEqual(raw[start:start + length], memory[start:start + length])

    def test_image_for_each_scrambling_choice(self):
        memory = expected_memory(standard_sections())
        self.assertEqual(len(memory), 0x140)
        cases = [
            ("none", (), None),
            ("named section", (".data",), (0x110 + 32, 0x30)),
            ("all", ("ALL",), (32, 0x140)),
        ]
        for label, extra, scrambled in cases:
            with self.subTest(label):
                _, merged, image = self.sign(standard_elf(), *extra)
                self.check_image(image, memory, scrambled)
                key_area = 16 if scrambled else 0
                self.assertEqual(image.scramble_off, 0x140 + 32)
                self.assertEqual(image.sigblock_off, 0x140 + key_area + 48)
                self.assertEqual(image.extent, 0x1B4 + 0x40 - 128 + 32)
                self.assertEqual(image.entry, 32)
                self.assertEqual(merged["size"], len(image.img))

    def test_fresh_key_and_nonce_every_run(self):
        _, _, first = self.sign(standard_elf(), "ALL")
        _, _, second = self.sign(standard_elf(), "ALL")
        self.assertNotEqual(first.nonce, second.nonce)
        self.assertNotEqual(first.key, second.key)
        self.assertEqual(first.memory_image(), second.memory_image())

    def test_key_and_certificate_forms_give_the_same_image(self):
        memory = expected_memory(standard_sections())
        for key, cert in (("key.der", "cert.der"), ("key-crlf.pem", "cert.pem"), ("key.pem", "cert.der")):
            with self.subTest(key=key, cert=cert):
                _, _, image = self.sign(standard_elf(), key=key, cert=cert)
                self.check_image(image, memory, None)

    def test_der_certificate_without_boundary_is_embedded_unchanged(self):
        self.work.write("blob.cert", self.keys.cert_der)
        infile = self.work.write("in.elf", standard_elf())
        outfile = self.work.path("out.elf")
        result = run_program("kazseal", infile, outfile, self.keys.path("key.pem"), self.work.path("blob.cert"))
        self.assertEqual(result.returncode, 0, result.stdout)
        image = sic.SecureImage(k.ElfFile(self.work.read("out.elf")).section_bytes(1))
        self.assertEqual(image.cert, self.keys.cert_der)
        self.assertEqual(image.layout_problems(), [])

    def test_certificate_ending_eight_bytes_short_of_64_gets_a_whole_64_more(self):
        # At least 9 zero bytes follow the certificate: where it ends 8 bytes short of a multiple of 64,
        # 8 would fit exactly, and 72 are due. The certificate's length is found by trying subjects
        # (two bytes a character: in the subject and the issuer) and serial numbers (one byte).
        cert_off = 0x2C0  # behind 0x140 bytes of memory, no scrambling, a 2048-bit signature
        for serial, name_length in ((s, n) for s in (1, 0x100) for n in range(40)):
            cert = self.work.path("fitted.der")
            openssl("req", "-new", "-x509", "-key", self.keys.path("key.pem"), "-subj", "/CN=" + "s" * name_length,
                    "-set_serial", str(serial), "-days", "2", "-outform", "DER", "-out", cert)
            cert_der = self.work.read("fitted.der")
            if (cert_off + len(cert_der)) % 64 == 56:
                break
        else:
            self.fail("no certificate of the length wanted")
        infile = self.work.write("in.elf", standard_elf())
        result = run_program("kazseal", infile, self.work.path("out.elf"), self.keys.path("key.pem"), cert)
        self.assertEqual(result.returncode, 0, result.stdout)
        image = sic.SecureImage(k.ElfFile(self.work.read("out.elf")).section_bytes(1))
        self.assertEqual((image.cert_off, image.cert), (cert_off, cert_der))
        self.assertEqual(len(image.img) - (cert_off + len(cert_der)), 72)
        self.assertEqual(image.layout_problems(), [])
        self.assertTrue(sic.verify_signature(image, cert_der, self.work.dir))

    def test_output_elf_tables(self):
        out, merged, image = self.sign(standard_elf())
        self.assertEqual([s["name"] for s in out.sections],
                         ["", ".text", ".comment", ".symtab", ".strtab", ".shstrtab"])
        self.assertEqual((merged["type"], merged["flags"]), (k.SHT_PROGBITS, k.SHF_ALLOC | k.SHF_EXECINSTR))
        self.assertEqual((merged["addr"], merged["align"], merged["entsize"]), (96, 16, 1))
        self.assertEqual((out.e_type, out.e_machine, out.e_entry, out.e_flags), (2, 23, 0x80, 0))
        self.assertEqual(out.ident[:7], b"\x7fELF\x01\x02\x01")
        self.assertEqual(out.e_shstrndx, 5)
        self.assertEqual(len(out.phdrs), 1)
        ph = out.phdrs[0]
        self.assertEqual((ph["type"], ph["vaddr"], ph["paddr"], ph["flags"], ph["align"]), (1, 96, 96, 7, 16))
        self.assertEqual(ph["offset"], merged["offset"])
        self.assertEqual((ph["filesz"], ph["memsz"]), (len(image.img), len(image.img)))
        self.assertEqual(out.raw[ph["offset"]:ph["offset"] + ph["filesz"]], image.img)
        self.assertEqual(out.section_bytes(2), b"kazel toolchain\0")
        symtab = out.sections[3]
        self.assertEqual((symtab["link"], symtab["info"]), (4, 7))
        self.assertEqual(out.symbols(), [
            ("", 0, 0, 0, 0, 0),
            ("", 128, 0, k.STT_SECTION, 0, 1),
            ("", 0, 0, k.STT_SECTION, 0, 2),
            ("", 0, 0, 0, 0, 0),
            ("", 0, 0, 0, 0, 0),
            ("buffer", 0x1B4, 0x40, k.STT_OBJECT, 0, 1),
            ("note", 0, 0, k.STT_NOTYPE, 0, 2),
            ("_start", 0x80, 0, k.STT_FUNC, 1, 1),
            ("table", 0x190, 0x24, k.STT_OBJECT, 1, 1),
            ("limit", 0x1234, 0, k.STT_NOTYPE, 1, k.SHN_ABS),
        ])

    def test_first_alloc_section_renamed_to_text(self):
        sections = [k.text(".init", 0x80, TEXT), k.data(".data", 0x190, DATA)]
        out, merged, _ = self.sign(k.build(sections, symbols=[]))
        self.assertEqual(merged["name"], ".text")
        names = out.section_bytes(out.e_shstrndx)
        self.assertEqual(names[merged["name_off"]:], b".text\0")
        self.assertIn(b".init\0", names)

    def test_name_table_number_past_16_bits(self):
        # so many sections that the name table's number lives in section 0, before and after the merge
        sections = [k.text(".init", 0x80, TEXT), k.data(".data", 0x190, DATA), k.bss(".bss", 0x1B4, 0x40)]
        sections += [k.Section(".note.%d" % i, data=b"") for i in range(65300)]
        out, merged, _ = self.sign(k.build(sections))
        self.assertEqual((out.e_shnum, out.e_shstrndx), (0, k.SHN_XINDEX))
        self.assertEqual((out.shnum, out.shstrndx), (65303, 65302))
        self.assertEqual(out.sections[65302]["name"], ".shstrtab")
        self.assertEqual((merged["name"], out.sections[2]["name"], out.sections[65301]["name"]),
                         (".text", ".note.0", ".note.65299"))

    def test_text_name_leaves_name_table_unchanged(self):
        original = k.ElfFile(standard_elf())
        out, _, _ = self.sign(standard_elf())
        self.assertEqual(out.section_bytes(out.e_shstrndx), original.section_bytes(original.e_shstrndx))

    def test_alloc_note_in_run_adds_no_bytes(self):
        note = k.Section(".note", k.SHT_NOTE, k.SHF_ALLOC, 0x190, b"\xee" * 0x20, align=4)
        tail = k.data(".data", 0x1B0, b"\x55" * 0x10)
        sections = [k.text(".text", 0x80, TEXT), note, tail, k.Section(".pad", k.SHT_NOTE, k.SHF_ALLOC, 0x1C0, b"\xee" * 0x40)]
        _, _, image = self.sign(k.build(sections))
        memory = image.memory_image()
        self.assertEqual(len(memory), 0x1C0 - 128)
        self.assertEqual(memory[0x110:0x130], bytes(0x20))
        self.assertEqual(memory[0x130:0x140], b"\x55" * 0x10)

    def test_sections_between_ordered_run_and_links(self):
        # sections before the run, and tables behind it that point back at sections of the run
        rel = k.Section(".rela.data", k.SHT_RELA, 0, 0, b"", link=0, info=3, align=4, entsize=12)
        sections = [k.Section(".note.pre", data=b"pre\0"), k.text(".text", 0x80, TEXT),
                    k.data(".data", 0x190, DATA), k.bss(".bss", 0x1B4, 0x40), rel]
        infile = self.work.write("in.elf", k.build(sections, symbols=[k.Symbol("x", 0x190, 3)]))
        outfile = self.work.path("out.elf")
        result = run_program("kazseal", infile, outfile, self.keys.path("key.pem"), self.keys.path("cert.pem"))
        self.assertEqual(result.stdout.decode(), "Warning: section 5 is a relocation section, but this is not "
                         "supported by the secure loader.\n")
        self.assertEqual(result.returncode, 0)
        out = k.ElfFile(self.work.read("out.elf"))
        self.assertEqual([s["name"] for s in out.sections],
                         ["", ".note.pre", ".text", ".rela.data", ".symtab", ".strtab", ".shstrtab"])
        self.assertEqual(out.sections[3]["info"], 2)
        self.assertEqual(out.sections[4]["link"], 5)
        self.assertEqual(out.sections[2]["addr"], 96)
        self.assertEqual(out.phdrs[0]["offset"], out.sections[2]["offset"])
        symbols = out.symbols()
        self.assertEqual(symbols[1][3:], (k.STT_SECTION, 0, 1))
        self.assertEqual(symbols[2][1], 128)
        self.assertEqual(symbols[2][3:], (k.STT_SECTION, 0, 2))
        self.assertEqual(symbols[3][3:], (k.STT_SECTION, 0, 3))
        self.assertEqual(symbols[-1][0], "x")
        self.assertEqual(symbols[-1][5], 2)

    def test_extended_index_table_ahead_of_its_symbol_table(self):
        # the extended-index table comes before the symbol table it serves, behind the ALLOC run
        shndx = k.Section(".symtab_shndx", 18, 0, 0, struct.pack(">II", 0, 3), link=5, align=4, entsize=4)
        sections = [k.text(".text", 0x80, TEXT), k.data(".data", 0x190, DATA), k.bss(".bss", 0x1B4, 0x40), shndx]
        symbols = [k.Symbol("buffer", 0x1B4, 0xFFFF, k.STT_OBJECT)]
        out, _, _ = self.sign(k.build(sections, symbols=symbols, section_symbols=False))
        self.assertEqual([s["name"] for s in out.sections],
                         ["", ".text", ".symtab_shndx", ".symtab", ".strtab", ".shstrtab"])
        self.assertEqual((out.sections[2]["link"], out.sections[3]["link"]), (3, 4))
        self.assertEqual(out.symbols()[1][5], 0xFFFF)
        self.assertEqual(struct.unpack(">II", out.section_bytes(2)), (0, 1))

    def test_smallest_program_image(self):
        # one 16-byte block of code, the entry at its last byte, and bss over the rest
        sections = [k.text(".text", 0x80, TEXT[:4]), k.bss(".bss", 0x84, 0x40)]
        for extra in ((), ("ALL",)):
            with self.subTest(extra=extra):
                _, merged, image = self.sign(k.build(sections, entry=0x8F), *extra)
                self.assertEqual(image.layout_problems(), [])
                self.assertEqual((image.M, image.entry), (16, 0x8F - 128 + 32))
                self.assertEqual(image.extent, 0x44 + 32)
                self.assertTrue(sic.verify_signature(image, self.keys.cert_der, self.work.dir))

    def test_assembled_fixture(self):
        with open(os.path.join(FIXTURE_DIR, "kazel_prog.elf"), "rb") as f:
            original = f.read()
        source = k.ElfFile(original)
        text, data = source.section_bytes(source.index_of(".text")), source.section_bytes(source.index_of(".data"))
        out, _, image = self.sign(original, ".data")
        memory = image.memory_image()
        self.assertEqual(memory[:len(text)], text)
        data_at = source.sections[source.index_of(".data")]["addr"] - 128
        self.assertEqual(memory[data_at:data_at + len(data)], data)
        self.assertTrue(sic.verify_signature(image, self.keys.cert_der, self.work.dir))
        names = {s[0]: s[5] for s in out.symbols() if s[0]}
        self.assertEqual((names["_start"], names["counter"], names["buffer"]), (1, 1, 1))

    def test_mode_is_0770_whatever_the_umask(self):
        infile = self.work.write("in.elf", standard_elf())
        outfile = self.work.path("out.elf")
        self.work.write("out.elf", b"old contents")
        os.chmod(outfile, 0o600)
        command = program_command("kazseal", infile, outfile, self.keys.path("key.pem"), self.keys.path("cert.pem"))
        result = subprocess.run(command, capture_output=True, preexec_fn=lambda: os.umask(0o077))
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(stat.S_IMODE(os.stat(outfile).st_mode), 0o770)
        self.assertEqual(sorted(os.listdir(self.work.dir)), ["in.elf", "out.elf"])

    def test_output_through_a_symbolic_link(self):
        # the link stays and the file it names gets the executable, as opening the link would
        os.mkdir(self.work.path("real"))
        os.symlink("real/target.elf", self.work.path("out.elf"))
        _, _, image = self.sign(standard_elf())
        self.assertEqual(os.readlink(self.work.path("out.elf")), "real/target.elf")
        self.assertEqual(stat.S_IMODE(os.stat(self.work.path("real/target.elf")).st_mode), 0o770)
        self.assertEqual(os.listdir(self.work.path("real")), ["target.elf"])
        self.assertEqual(image.layout_problems(), [])

    def test_output_name_of_the_longest_length(self):
        name = "o" * 255
        infile = self.work.write("in.elf", standard_elf())
        result = run_program("kazseal", infile, self.work.path(name), self.keys.path("key.pem"),
                             self.keys.path("cert.pem"))
        self.assertEqual((result.returncode, result.stdout), (0, b""))
        self.assertEqual(sorted(os.listdir(self.work.dir)), ["in.elf", name])
        self.assertEqual(k.ElfFile(self.work.read(name)).e_machine, 23)

    def test_os_abi_byte_not_checked(self):
        elf = standard_elf()
        out, _, image = self.sign(elf[:7] + b"\x09" + elf[8:])
        self.assertEqual(out.ident[7], 9)
        self.assertEqual(image.layout_problems(), [])

    def test_sixth_argument_ignored(self):
        _, _, image = self.sign(standard_elf(), ".data", "ignored")
        self.assertEqual((image.range_off, image.range_len), (0x130, 0x30))


if __name__ == "__main__":
    unittest.main()
