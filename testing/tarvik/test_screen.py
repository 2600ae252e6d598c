"""tarvik end to end on a terminal: every page of the agreement, every prompt and every page of the
additional-terms pager fits an 80x24 screen in the languages whose characters are two columns wide,
and the pager fits in every language. The rows are counted as a terminal uses them: East Asian wide
and fullwidth characters take two columns, combining marks none, and a line wider than the screen
wraps onto the next row."""
import shutil
import unittest

from pty_driver import run_dialogue
from tarvik_fixtures import (LANGUAGES, Workspace, clean_env, display_columns, locale_dir, run_tarvik,
                             tarvik_command)

ROWS, COLS = 24, 80

LOCALES = {"cs": "cs_CZ", "en": "en_US", "fr": "fr_FR", "de": "de_DE", "it": "it_IT", "ja": "ja_JP", "ko": "ko_KR",
           "pl": "pl_PL", "pt": "pt_PT", "es": "es_ES", "tr": "tr_TR", "zh": "zh_CN", "zh_TW": "zh_TW"}

TITLES = {"ja": "ソフトウェア使用許諾契約書", "zh": "软件许可协议", "ko": "소프트웨어 사용권 계약"}

SENTENCES = {
    "ja": ("第{n}条 本プログラムを使用する前に、本契約の条項を注意深くお読みください。"
           "お客様は、本プログラムを使用することにより、本契約の条件に同意したものとみなされます。"
           "Velmor は、本プログラムに関して、明示的か黙示的かを問わず、いかなる保証も行いません。"),
    "zh": ("第{n}条 在使用本程序之前，请仔细阅读本协议的条款。您使用本程序即表示您同意本协议的全部条件。"
           "Velmor 对本程序不作任何明示或暗示的保证，包括但不限于适销性和特定用途适用性的保证。"),
    "ko": ("제{n}조 본 프로그램을 사용하기 전에 본 계약의 조항을 주의 깊게 읽으십시오. 본 프로그램을 사용함으로써 "
           "귀하는 본 계약의 조건에 동의하는 것으로 간주됩니다. Velmor는 본 프로그램에 대해 명시적이든 묵시적이든 "
           "어떠한 보증도 하지 않습니다."),
}
# Latin text with precomposed and combining accents (the e with a separate acute takes one column).
LATIN = ("§{n} Lisez attentivement les conditions de cet accord avant d'utiliser le programme; "
         "l'utilisation vaut acceptation. Velmor n'offre aucune garantie, expresse ou implicite, "
         "quant a\u0300 la qualite\u0301 ou à l'adéquation du programme à un usage particulier.")


def screen_rows(text):
    """The rows that `text`, written from the start of a row, takes on the screen, the row the
    cursor ends on included; a character that does not fit the row wraps onto the next."""
    rows, col = 1, 0
    for ch in text:
        if ch == "\n":
            rows, col = rows + 1, 0
        elif ch == "\r":
            col = 0
        else:
            width = display_columns(ch)
            if col + width > COLS:
                rows, col = rows + 1, 0
            col += width
    return rows


def agreement_text(code, articles):
    sentence = SENTENCES.get(code, LATIN)
    title = TITLES.get(code, "Software License Agreement")
    return title + "\n\n" + "".join(sentence.format(n=n) + "\n\n" for n in range(1, articles + 1))


class ScreenFitTest(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace()
        self.addCleanup(self.ws.close)

    def env(self, code, **extra):
        locale = LOCALES[code] + ".UTF-8"
        if code in ("ja", "zh", "ko"):
            return clean_env(LANG=locale, LOCPATH=locale_dir(locale), **extra)
        return clean_env(LANG=locale, **extra)  # no such locale here: ICU still takes the language

    def transcript(self, code, answers):
        """What the program writes before each answer, from a run whose answers come from a pipe
        (each is then echoed behind a marker) on a screen of the same size."""
        shutil.rmtree(self.ws.st, ignore_errors=True)
        r = run_tarvik("-l", self.ws.la, "-s", self.ws.st, input=b"".join(a + b"\n" for a in answers),
                       env=self.env(code, COLUMNS=str(COLS), LINES=str(ROWS)))
        self.assertEqual(r.returncode, 9, r.stdout[-300:])
        segments, rest = [], r.stdout
        for answer in answers:
            shown, marker, rest = rest.partition(b"[INPUT] ==> " + answer + b"\n")
            self.assertTrue(marker, f"no answer {answer!r} in {r.stdout[-300:]!r}")
            segments.append(shown)
        return segments

    def assert_fits(self, code, answers):
        """Runs the dialogue on an 80x24 terminal; whatever the program shows between two answers
        (a page, its blank lines and prompt, and the cursor's row) fits the screen."""
        segments = self.transcript(code, answers)
        shutil.rmtree(self.ws.st, ignore_errors=True)
        status, out, typed_at = run_dialogue(tarvik_command("-l", self.ws.la, "-s", self.ws.st), self.env(code),
                                             ROWS, COLS, list(zip(segments, answers)))
        self.assertEqual(status, 9)
        start = 0
        for i, (answer, at) in enumerate(zip(answers, typed_at)):
            with self.subTest(code=code, screen=i):
                shown = out[start:at].decode("utf-8")
                self.assertEqual(shown.replace("\r\n", "\n").encode(), segments[i])
                lines = shown.split("\r\n")
                widest = max(lines, key=display_columns)
                self.assertLessEqual(display_columns(widest), COLS, widest)
                self.assertLessEqual(screen_rows(shown), ROWS, shown)
            echo = answer + b"\r\n"  # the terminal's echo of the typed answer
            self.assertEqual(out[at:at + len(echo)], echo)
            start = at + len(echo)
        return segments

    def test_agreement_pages_and_prompts_fit_in_wide_scripts(self):
        # Every page to the end, the prompt alone after it, the decline confirmation and back,
        # the additional terms, one page back, acceptance.
        answers = [b""] * 5 + [b"2", b"", b"4", b"x", b"q", b"99", b"1"]
        for code in ("ja", "zh", "ko"):
            with self.subTest(code):
                self.ws.write_agreements(lambda c: agreement_text(c, 12))
                self.ws.write_la_file("non_velmor_license", agreement_text(code, 8))
                segments = self.assert_fits(code, answers)
                # The whole agreement was on the pages shown, from its title on.
                shown = b"".join(segments).decode()
                self.assertIn(TITLES[code], shown)
                self.assertIn(SENTENCES[code].format(n=12)[:20], shown)

    def test_additional_terms_pages_fit_in_every_language(self):
        self.ws.write_agreements(lambda c: agreement_text(c, 1))
        for code in LANGUAGES:
            with self.subTest(code):
                self.ws.write_la_file("non_velmor_license", agreement_text(code, 8))
                segments = self.assert_fits(code, [b"4", b"x", b"x", b"q", b"1"])
                # Nothing of the terms is lost between the pages.
                more = b'\n\n-- More, "q" to quit --\n'
                flat = b"".join(segment.replace(more, b"") for segment in segments).decode().replace("\n", "")
                self.assertIn(agreement_text(code, 8).replace("\n", ""), flat)


if __name__ == "__main__":
    unittest.main()
