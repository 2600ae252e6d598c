# End to end: the presenter under each language's locale shows that language's agreement and
# prompts, offers English as the other language, and "5" switches to English and back.
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("NORDA_TESTING_DIR", ""))
from programs import run_program  # noqa: E402

TRANSLATIONS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                            "translations")

CODES = ["cs", "en", "fr", "de", "it", "ja", "ko", "pl", "pt", "es", "tr", "zh", "zh_TW"]

# locale, the code whose texts and agreement file it gets
LOCALES = [
    ("cs_CZ.UTF-8", "cs"), ("de_DE.UTF-8", "de"), ("es_ES.UTF-8", "es"), ("fr_FR.UTF-8", "fr"),
    ("it_IT.UTF-8", "it"), ("ja_JP.UTF-8", "ja"), ("ko_KR.UTF-8", "ko"), ("pl_PL.UTF-8", "pl"),
    ("pt_BR.UTF-8", "pt"), ("tr_TR.UTF-8", "tr"), ("zh_CN.UTF-8", "zh"),
    ("zh_TW.UTF-8", "zh"),  # the language field alone chooses: Simplified texts and LA_zh
]

PAGE_LINES = 40


def read_texts(code):
    """Slot number -> text of a translation source (a reader of its own, for the test)."""
    texts = {}
    with open(os.path.join(TRANSLATIONS, code + ".txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or " = \"" not in line:
                continue
            head, _, rest = line.rstrip("\n").partition(" = ")
            body = rest[1:rest.rindex('"')]
            texts[int(head.split()[0])] = body.replace("\\n", "\n").replace("\\\\", "\\")
    return texts


def agreement_line(code, n):
    return f"LA_{code} line {n:02d} {read_texts(code)[21]}"


def continue_prompt(texts, other_name):
    """The continue prompt as the viewer is to build it, with a terms file present."""
    return (texts[15][:-2] + ', "3" ' + texts[6] + ', "4" ' + texts[22]
            + ', "5" ' + other_name + ".\n")


class LanguagesEndToEndTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tarvik-languages-")
        cls.la_dir = os.path.join(cls.tmp, "la")
        os.mkdir(cls.la_dir)
        for code in CODES:
            text = "".join(agreement_line(code, n) + "\n" for n in range(1, PAGE_LINES + 1))
            with open(os.path.join(cls.la_dir, "LA_" + code), "wb") as f:
                f.write(text.encode("utf-16"))  # with a byte-order mark
        with open(os.path.join(cls.la_dir, "non_velmor_license"), "wb") as f:
            f.write("Other terms\n".encode("utf-16"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def run_in(self, lang, answers):
        status = tempfile.mkdtemp(dir=self.tmp)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": lang,
               "COLUMNS": "2000", "LINES": "20"}
        for key in ("NORDA_BIN_DIR", "NORDA_RUNNER"):
            if key in os.environ:
                env[key] = os.environ[key]
        return run_program("tarvik", "-l", self.la_dir, "-s", status,
                           input=answers.encode(), env=env)

    def test_each_language_and_the_switch_to_english(self):
        english = read_texts("en")
        for lang, code in LOCALES:
            with self.subTest(lang=lang):
                own = read_texts(code)
                run = self.run_in(lang, "5\n2\n2\n")
                self.assertEqual(run.returncode, 3, run.stdout)
                out = run.stdout.decode("utf-8")
                steps = [
                    agreement_line(code, 1) + "\n",
                    continue_prompt(own, english[21]),
                    "[INPUT] ==> 5\n",
                    agreement_line("en", 1) + "\n",
                    continue_prompt(english, own[21]),
                ]
                at = 0
                for step in steps:
                    found = out.find(step, at)
                    self.assertGreaterEqual(found, 0, f"missing after offset {at}: {step!r}")
                    at = found + len(step)
                self.assertNotIn(agreement_line(code, PAGE_LINES), out, "more than one page")

    def test_english_run_offers_no_switch(self):
        english = read_texts("en")
        run = self.run_in("en_US.UTF-8", "5\n2\n2\n")
        self.assertEqual(run.returncode, 3)
        out = run.stdout.decode("utf-8")
        self.assertIn(agreement_line("en", 1) + "\n", out)
        prompt = english[15][:-2] + ', "3" ' + english[6] + ', "4" ' + english[22] + ".\n"
        self.assertIn(prompt, out)
        self.assertNotIn('"5"', out)


if __name__ == "__main__":
    unittest.main()
