#!/usr/bin/env python3
"""Makes the benchmark inputs in a directory, the same bytes on every run (fixed seeds):
  tarvik/la/LA_<code>   13 agreements of 10 MB each, UTF-16 with a byte-order mark
  kazseal/big.elf       a 64 MiB Kazel executable (code and data), key.pem and cert.pem
  cyclemark/big.s       a 1,000,000-line Kaz assembly file of the instructions a compiler uses most
  cyclemark/table.s     a 1,000,000-line Kaz assembly file over the whole instruction table
  zrc/a.c               a one-line C source
Usage: generate.py <directory>"""
import os
import random
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testing", "kazseal"))

import kazel_elf  # noqa: E402

LANGUAGES = ["cs", "en", "fr", "de", "it", "ja", "ko", "pl", "pt", "es", "tr", "zh", "zh_TW"]
AGREEMENT_BYTES = 10 * 1000 * 1000
IMAGE_HALF = 32 * 1024 * 1024
ASSEMBLY_LINES = 1000000

# Letters each language's words are made of: Latin with the language's accents, or the CJK ranges.
LATIN = "abcdefghijklmnopqrstuvwxyz"
ALPHABETS = {
    "cs": LATIN + "áčďéěíňóřšťúůýž", "en": LATIN, "fr": LATIN + "àâçéèêëîïôûùüÿœ", "de": LATIN + "äöüß",
    "it": LATIN + "àèéìòù", "pl": LATIN + "ąćęłńóśźż", "pt": LATIN + "áâãàçéêíóôõú", "es": LATIN + "áéíñóúü",
    "tr": LATIN + "çğıöşü",
}
CJK_RANGES = {"ja": [(0x3041, 0x3096), (0x30A1, 0x30FA), (0x4E00, 0x9FA5)], "ko": [(0xAC00, 0xD7A3)],
              "zh": [(0x4E00, 0x9FA5)],
              # Traditional texts use a few characters beyond the first plane: surrogate pairs.
              "zh_TW": [(0x4E00, 0x9FA5), (0x4E00, 0x9FA5), (0x20000, 0x2A6DF)]}


def agreement_text(code, rng):
    """About AGREEMENT_BYTES of UTF-16 text: lines of up to 76 characters in paragraphs."""
    def word():
        if code in CJK_RANGES:
            return "".join(chr(rng.randint(*rng.choice(CJK_RANGES[code]))) for _ in range(rng.randint(2, 8)))
        return "".join(rng.choice(ALPHABETS[code]) for _ in range(rng.randint(1, 11)))

    # A unique block of about 1 MB, repeated: conversion speed does not depend on repetition.
    lines, size = [], 0
    while size < 1000000:
        line = ""
        while len(line) < 60:
            line += word() + ("" if code in CJK_RANGES else " ")
        line = line.rstrip() + ("\n\n" if rng.random() < 0.1 else "\n")
        lines.append(line)
        size += len(line.encode("utf-16-le"))
    text = "".join(lines) * (AGREEMENT_BYTES // size)
    total = 2 + len(text.encode("utf-16-le"))
    for line in lines:  # whole lines up to the size, so no character is cut
        total += len(line.encode("utf-16-le"))
        if total > AGREEMENT_BYTES:
            break
        text += line
    return b"\xff\xfe" + text.encode("utf-16-le")


def write_agreements(directory):
    la = os.path.join(directory, "tarvik", "la")
    os.makedirs(la, exist_ok=True)
    for i, code in enumerate(LANGUAGES):
        data = agreement_text(code, random.Random(1000 + i))
        with open(os.path.join(la, "LA_" + code), "wb") as f:
            f.write(data)


def write_image(directory):
    folder = os.path.join(directory, "kazseal")
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(64)
    code = rng.randbytes(IMAGE_HALF)
    elf = kazel_elf.build([kazel_elf.text(".text", 0x80, code),
                           kazel_elf.data(".data", 0x80 + IMAGE_HALF, code[::-1])])
    with open(os.path.join(folder, "big.elf"), "wb") as f:
        f.write(elf)
    # A key is random by nature; the signing time does not depend on which one it is.
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "genrsa", "-traditional", "-out", key, "2048"], check=True, capture_output=True)
    subprocess.run(["openssl", "req", "-new", "-x509", "-key", key, "-subj", "/CN=bench signer", "-days", "2",
                    "-out", cert], check=True, capture_output=True)


def regs(rng, n):
    return ",".join("$%d" % rng.randint(0, 127) for _ in range(n))


# Instruction lines as a compiler emits them: (weight, maker of the operand text).
INSTRUCTIONS = [
    (8, lambda r: "\t%s\t%s" % (r.choice(["a", "and", "or", "xor", "sf", "cgt", "ceq", "nor"]), regs(r, 3))),
    (6, lambda r: "\t%s\t%s,%d" % (r.choice(["ai", "ahi", "andi", "ori", "ceqi", "cgti"]), regs(r, 2),
                                    r.randint(-512, 511))),
    (4, lambda r: "\t%s\t%s,%d" % (r.choice(["shli", "roti", "rotmi", "rotqbyi", "shlqbyi"]), regs(r, 2),
                                    r.randint(0, 31))),
    (3, lambda r: "\t%s\t%s" % (r.choice(["fa", "fm", "fs", "mpy", "mpyu", "rot", "shl"]), regs(r, 3))),
    (1, lambda r: "\t%s\t%s" % (r.choice(["shufb", "selb", "fma"]), regs(r, 4))),
    (5, lambda r: "\tlqd\t$%d,%d($%s)" % (r.randint(0, 127), 16 * r.randint(0, 63), r.choice(["sp", "1", "9"]))),
    (3, lambda r: "\tstqd\t$%d,%d($%s)" % (r.randint(0, 127), 16 * r.randint(0, 63), r.choice(["sp", "1"]))),
    (2, lambda r: "\tlqx\t%s" % regs(r, 3)),
    (3, lambda r: "\t%s\t$%d,%d" % (r.choice(["il", "ilhu", "iohl", "ila"]), r.randint(0, 127),
                                    r.randint(0, 65535))),
    (2, lambda r: "\t%s" % r.choice(["nop", "lnop"])),
    (2, lambda r: "\t%s\t$%d,.L%d" % (r.choice(["brnz", "brz", "brhz"]), r.randint(0, 127), r.randint(1, 9999))),
    (1, lambda r: "\tbr\t.L%d" % r.randint(1, 9999)),
    (1, lambda r: "\tbrsl\t$lr,func%d" % r.randint(1, 999)),
    (1, lambda r: "\tbi\t$lr"),
    (1, lambda r: "\thbrr\t.L%d,func%d" % (r.randint(1, 9999), r.randint(1, 999))),
]
OTHER_LINES = [
    (3, lambda r, n: ".L%d:" % n),
    (2, lambda r, n: "\t# spill slot %d" % r.randint(0, 99)),
    (1, lambda r, n: ""),
    (1, lambda r, n: "\t.align\t3"),
    (1, lambda r, n: "\t.word\t%d,%d" % (r.randint(0, 9999), r.randint(0, 9999))),
]


def write_assembly(directory):
    folder = os.path.join(directory, "cyclemark")
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(1700)
    makers = [m for w, m in INSTRUCTIONS for _ in range(w)]
    others = [m for w, m in OTHER_LINES for _ in range(w)]
    lines = ["\t.text", "\t.global\tmain", "main:"]
    while len(lines) < ASSEMBLY_LINES:
        lines.append(rng.choice(others)(rng, len(lines)) if rng.random() < 0.1 else rng.choice(makers)(rng))
    with open(os.path.join(folder, "big.s"), "w") as f:
        f.write("\n".join(lines) + "\n")


# The rows of cyclemark's instruction table, read from its source: (mnemonic, operand kinds, unit class)
# with the kinds as the letters T, A, B, C (registers) and S (a symbol or an immediate).
TABLE_SOURCE = os.path.join(HERE, "..", "tools", "cyclemark", "instruction_table.cpp")
TABLE_ROW = re.compile(r'^\s*\{"([a-z0-9]+)", \{([TABCS, ]*)\}, (\d+)(.*)\},$', re.M)
BRANCH_CLASS = 9
MEMORY_CLASS = 7


def table_rows():
    with open(TABLE_SOURCE) as f:
        rows = TABLE_ROW.findall(f.read())
    if len(rows) < 270:
        sys.exit("generate.py: the instruction table in %s was not understood" % TABLE_SOURCE)
    seen, out = set(), []
    for mnemonic, kinds, unit_class, rest in rows:
        # Only the first row of a mnemonic is ever found; the other variant's rows are not in the default.
        if mnemonic in seen or "kVdqOnly" in rest:
            continue
        seen.add(mnemonic)
        out.append((mnemonic, [k.strip() for k in kinds.split(",") if k.strip()], int(unit_class)))
    return out


def register(rng):
    return rng.choice(["$lr", "$sp"]) if rng.random() < 0.05 else "$%d" % rng.randint(0, 127)


def operand_text(row, rng):
    """The operands of one row as an assembler takes them: a memory operand as offset($base)."""
    mnemonic, kinds, unit_class = row
    parts, i = [], 0
    while i < len(kinds):
        kind = kinds[i]
        if kind == "S" and unit_class == MEMORY_CLASS and i + 1 < len(kinds) and kinds[i + 1] == "A":
            parts.append("%d(%s)" % (16 * rng.randint(0, 63), register(rng)))
            i += 2
            continue
        if kind == "S":
            branch = unit_class == BRANCH_CLASS or mnemonic.startswith("hb")
            parts.append(".L%d" % rng.randint(1, 9999) if branch else str(rng.randint(-512, 511)))
        else:
            parts.append(register(rng))
        i += 1
    return ",".join(parts)


# Lines between the instructions: (weight, maker); word-aligned data keeps every instruction aligned.
TABLE_OTHER_LINES = [
    (5, lambda r, n: ".L%d:" % n),
    (4, lambda r, n: "\t# %s" % r.choice(["spill slot", "loop body", "prologue", "epilogue"])),
    (1, lambda r, n: "# line %d" % n),
    (3, lambda r, n: ""),
    (1, lambda r, n: "\t.align\t3"),
    (1, lambda r, n: "\t.word\t%d,%d" % (r.randint(0, 9999), r.randint(0, 9999))),
    (1, lambda r, n: "\t.long\t%d" % r.randint(0, 99999)),
    (1, lambda r, n: "\t.quad\t.L%d" % r.randint(1, 9999)),
    (1, lambda r, n: "\t.balign\t16"),
    (1, lambda r, n: "\t.space\t%d" % (4 * r.randint(1, 8))),
    (1, lambda r, n: "\t.type\tf%d,@function" % r.randint(1, 999)),
]


def write_table_assembly(directory):
    """Every mnemonic of the table with its operands, in the table's order and round again, with
    labels alone and before instructions, comments, blank lines and data between them."""
    folder = os.path.join(directory, "cyclemark")
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(3400)
    rows = table_rows()
    others = [m for w, m in TABLE_OTHER_LINES for _ in range(w)]
    lines = ["\t.text", "\t.global\tmain", "main:"]
    row = 0
    while len(lines) < ASSEMBLY_LINES:
        if rng.random() < 0.2:
            lines.append(rng.choice(others)(rng, len(lines)))
            continue
        text = "\t%s\t%s" % (rows[row][0], operand_text(rows[row], rng))
        row = (row + 1) % len(rows)
        label = "loop%d:" % len(lines) if rng.random() < 0.05 else ""
        lines.append((label + text).rstrip())
    with open(os.path.join(folder, "table.s"), "w") as f:
        f.write("\n".join(lines) + "\n")


def write_c_source(directory):
    folder = os.path.join(directory, "zrc")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "a.c"), "w") as f:
        f.write("int main(void) { return 0; }\n")


def main():
    directory = sys.argv[1]
    write_agreements(directory)
    write_image(directory)
    write_assembly(directory)
    write_table_assembly(directory)
    write_c_source(directory)


if __name__ == "__main__":
    main()
