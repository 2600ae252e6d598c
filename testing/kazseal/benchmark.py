"""Benchmark (not a test): signs a 64 MiB executable with and without "ALL" scrambling and
times `openssl dgst -sha1 -sign` over the same hashed bytes. Run: python3 benchmark.py [runs]."""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import kazel_elf as k  # noqa: E402
import secure_image_check as sic  # noqa: E402
from kazseal_fixtures import KeySet  # noqa: E402
from programs import program_command  # noqa: E402
import subprocess  # noqa: E402

HALF = 32 * 1024 * 1024


def best_of(runs, command):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, check=True, capture_output=True)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    with tempfile.TemporaryDirectory(prefix="kazseal-bench-") as d:
        keys = KeySet(d)
        code = os.urandom(HALF)
        elf = k.build([k.text(".text", 0x80, code), k.data(".data", 0x80 + HALF, code[::-1])])
        infile = os.path.join(d, "big.elf")
        with open(infile, "wb") as f:
            f.write(elf)
        outfile = os.path.join(d, "big.out")
        base = program_command("kazseal", infile, outfile, keys.path("key.pem"), keys.path("cert.pem"))
        plain = best_of(runs, base)
        scrambled = best_of(runs, base + ["ALL"])
        with open(outfile, "rb") as f:
            written = k.ElfFile(f.read())
        load = written.phdrs[0]
        image = sic.SecureImage(written.raw[load["offset"]:load["offset"] + load["filesz"]])
        data_path = os.path.join(d, "hashed.bin")
        with open(data_path, "wb") as f:
            f.write(image.hashed)
        reference = best_of(runs, ["openssl", "dgst", "-sha1", "-sign", keys.path("key.pem"), "-out",
                                   os.path.join(d, "sig.bin"), data_path])
        print("input: %d bytes (64 MiB of code and data), best of %d runs" % (len(elf), runs))
        print("kazseal, nothing scrambled:   %.3f s" % plain)
        print("kazseal, ALL scrambled:       %.3f s" % scrambled)
        print("openssl dgst -sha1 -sign:     %.3f s (hashing and signing the same %d bytes)"
              % (reference, len(image.hashed)))


if __name__ == "__main__":
    main()
