"""kazseal on damaged and outsized executables: byte-level mutations of a good input (fixed seed) must
end in success or a reported failure, never a crash or a memory error (run under the sanitizer build
too), and a file of very many sections must not take long."""
import os
import random
import re
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import kazel_elf as k  # noqa: E402
import secure_image_check as sic  # noqa: E402
from kazseal_fixtures import TEXT, KeyedTestCase, Workdir, standard_elf  # noqa: E402
from programs import program_command, run_program  # noqa: E402

RUNS = 150


def mutate(good, rng):
    shoff = struct.unpack_from(">I", good, 32)[0]
    data = bytearray(good)
    for _ in range(rng.randint(1, 4)):
        where = rng.choice(("header", "section headers", "anywhere", "anywhere", "cut"))
        if where == "cut":
            if rng.random() < 0.3:
                data = data[:rng.randrange(len(data))]
            continue
        if where == "header":
            pos = rng.randrange(16, 52)
        else:
            pos = rng.randrange(shoff if where == "section headers" else 0, len(good))
        if pos < len(data):
            data[pos] = rng.randrange(256)
    return bytes(data)


class DamagedInputTest(KeyedTestCase):
    def test_mutated_inputs(self):
        work = self.work
        scratch = Workdir()
        self.addCleanup(scratch.cleanup)
        rng = random.Random(20261217)
        good = standard_elf()
        for run in range(RUNS):
            elf = mutate(good, rng)
            scramble = rng.choice(((), ("ALL",), (".data",)))
            infile = work.write("in.elf", elf)
            outfile = work.path("out.elf")
            if os.path.exists(outfile):
                os.unlink(outfile)
            result = run_program("kazseal", infile, outfile, self.keys.path("key.pem"), self.keys.path("cert.pem"),
                                 *scramble)
            label = "run %d" % run
            self.assertEqual(result.stderr, b"", label)
            out = result.stdout.decode(errors="replace")
            if result.returncode == 0:
                written = k.ElfFile(work.read("out.elf"))
                load = written.phdrs[0]
                image = sic.SecureImage(written.raw[load["offset"]:load["offset"] + load["filesz"]])
                self.assertEqual(image.layout_problems(), [], label)
                self.assertTrue(sic.verify_signature(image, self.keys.cert_der, scratch.dir), label)
            else:
                last = re.search(r"Failure: return code = (-?\d+)\n\Z", out)
                self.assertIsNotNone(last, label + ": " + out)
                self.assertEqual(int(last.group(1)) & 0xFF, result.returncode, label)
                self.assertFalse(os.path.exists(outfile), label)
            self.assertEqual(sorted(os.listdir(work.dir)), sorted(n for n in ("in.elf", "out.elf")
                                                                 if os.path.exists(work.path(n))), label)

    def test_very_many_sections(self):
        # tens of thousands of symbol tables behind the run: the renumbering has to stay linear
        sections = [k.text(".text", 0x80, TEXT)]
        sections += [k.Section(".s", k.SHT_SYMTAB, entsize=16) for _ in range(65000)]
        infile = self.work.write("in.elf", k.build(sections))
        outfile = self.work.path("out.elf")
        result = run_program("kazseal", infile, outfile, self.keys.path("key.pem"), self.keys.path("cert.pem"),
                             timeout=10)
        self.assertEqual((result.returncode, result.stdout), (0, b""))
        self.assertEqual(k.ElfFile(self.work.read("out.elf")).e_shnum, 65003)


    def test_image_far_beyond_its_data_needs_little_memory(self):
        # data at 1 GiB: the image is 1 GiB, nearly all of it zeros between two small sections
        gib = 1 << 30
        data = bytes(range(256)) * 4
        infile = self.work.write("in.elf", k.build([k.text(".text", 0x80, TEXT), k.data(".data", gib, data)]))
        outfile = self.work.path("out.elf")
        proc = subprocess.Popen(program_command("kazseal", infile, outfile, self.keys.path("key.pem"),
                                                self.keys.path("cert.pem")), stdout=subprocess.PIPE)
        out = proc.stdout.read()
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        self.assertEqual((proc.returncode, out), (0, b""))
        # far below the image's size; an emulator adds its own memory
        bound_kib = (256 if os.environ.get("NORDA_RUNNER") else 64) * 1024
        self.assertLess(usage.ru_maxrss, bound_kib)
        with open(outfile, "rb") as f:
            head = f.read(4096)
            phoff = struct.unpack_from(">I", head, 28)[0]
            image_at = struct.unpack_from(">I", head, phoff + 4)[0]
            image_size = struct.unpack_from(">I", head, phoff + 16)[0]
            memory_size = gib + len(data) - 128
            self.assertEqual(struct.unpack_from(">I", head, image_at + 24)[0], memory_size + 32)
            self.assertEqual(head[image_at + 32:image_at + 32 + len(TEXT)], TEXT)
            f.seek(image_at + 32 + gib - 128)
            self.assertEqual(f.read(len(data)), data)
        self.assertGreater(image_size, memory_size)
        # the zeros between are not written out either
        self.assertLess(os.stat(outfile).st_blocks * 512, 64 << 20)

if __name__ == "__main__":
    unittest.main()
