# Checks that the committed language classes are what generate.py makes of the translations,
# and the generator's stored form and source checks.
import filecmp
import os
import subprocess
import sys
import tempfile
import unittest

RESOURCES = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, RESOURCES)
import generate  # noqa: E402

SLOT_LINES = [f'{n} {name} = "x"' for n, name in enumerate(generate.SLOTS)]


class CommittedFilesTest(unittest.TestCase):
    def test_generated_files_are_up_to_date(self):
        with tempfile.TemporaryDirectory() as out:
            run = subprocess.run([sys.executable, os.path.join(RESOURCES, "generate.py"),
                                  "--out", out], capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            made = sorted(os.listdir(out))
            committed = sorted(n for n in os.listdir(RESOURCES)
                               if n.startswith("resource_") and n.endswith(".cpp"))
            self.assertEqual(made, committed)
            self.assertEqual(len(made), 13)
            for name in made:
                self.assertTrue(filecmp.cmp(os.path.join(out, name), os.path.join(RESOURCES, name),
                                            shallow=False),
                                f"{name} is stale: run presenter/resources/generate.py")


class StoredFormTest(unittest.TestCase):
    CASES = [
        # text, the C-source form of its stored text
        ("Print", "Print"),
        ('Enter "1"', 'Enter \\"1\\"'),
        ("a\nb", "a\\nb"),
        ("Čeština", "\\\\u010ce\\\\u0161tina"),
        ("日本語", "\\\\u65e5\\\\u672c\\\\u8a9e"),
        ("\U0001F600", "\\\\ud83d\\\\ude00"),  # beyond the BMP: a surrogate pair
        ("a\\b", "a\\\\u005cb"),  # a backslash would otherwise start an escape for the caller
        ("\t", "\\\\u0009"),
        ("caf\u00e9\u00a0?", "caf\\\\u00e9\\\\u00a0?"),
    ]

    def test_table(self):
        for text, expected in self.CASES:
            with self.subTest(text=text):
                self.assertEqual("".join(generate.stored_units(text)), expected)

    def test_long_texts_break_only_between_units(self):
        text = "\u65e5" * 200 + " plain words " * 20
        lines = generate.literal_lines(text, "        ")
        self.assertGreater(len(lines), 1)
        joined = "".join(line.strip()[1:-1] for line in lines)
        self.assertEqual(joined, "".join(generate.stored_units(text)))
        for line in lines:
            self.assertLessEqual(len(line), generate.LINE_WIDTH)
            self.assertFalse(line.rstrip('"').endswith("\\"), line)


class SourceFormatTest(unittest.TestCase):
    def test_reads_quotes_inside_and_escapes(self):
        lines = list(SLOT_LINES)
        lines[15] = '15 getContinuePrompt = "Enter "1" or "99".\\n"'
        lines[3] = '3 getIntroText = "ends with a blank "'
        lines[20] = '20 getPrinterError = "back\\\\slash"'
        texts = generate.parse_source("# comment\n\n" + "\n".join(lines) + "\n")
        self.assertEqual(texts[15], 'Enter "1" or "99".\n')
        self.assertEqual(texts[3], "ends with a blank ")
        self.assertEqual(texts[20], "back\\slash")

    def test_rejects_faulty_sources(self):
        cases = {
            "missing slot": SLOT_LINES[:-1],
            "slots out of order": [SLOT_LINES[1], SLOT_LINES[0]] + SLOT_LINES[2:],
            "wrong name": SLOT_LINES[:5] + ['5 getDecline = "x"'] + SLOT_LINES[6:],
            "extra slot": SLOT_LINES + ['23 getMore = "x"'],
            "unknown escape": SLOT_LINES[:2] + ['2 getTitle = "a\\tb"'] + SLOT_LINES[3:],
            "unquoted": SLOT_LINES[:2] + ["2 getTitle = x"] + SLOT_LINES[3:],
        }
        for name, lines in cases.items():
            with self.subTest(name):
                with self.assertRaises(generate.SourceError):
                    generate.parse_source("\n".join(lines))

    def test_slot_zero_must_name_the_file(self):
        with self.assertRaises(generate.SourceError):
            generate.generate("de", ["fr"] + ["x"] * 22)


if __name__ == "__main__":
    unittest.main()
