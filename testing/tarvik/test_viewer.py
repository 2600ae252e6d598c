"""tarvik end to end: the interactive viewer over a pipe and under a pseudo-terminal, printing
through the "lp"/"lpr" stand-ins, the language switch and the additional-terms pager."""
import os
import shutil
import socket
import unittest

from pty_driver import run_in_pty
from tarvik_fixtures import Workspace, clean_env, display_columns, locale_dir, run_tarvik, tarvik_command

# The English prompts as an 80-column screen shows them (breaks after blanks, at most 79 units).
CONTINUE_PROMPT = (b'Press Enter to continue viewing the license agreement, or, Enter "1" to accept \n'
                   b'the agreement, "2" to decline it or "99" to go back to the previous screen, \n'
                   b'"3" Print.\n')
ACCEPT_PROMPT = (b'You have completed viewing the license agreement. Enter "1" to accept the \n'
                 b'agreement or "2" to decline it. If you choose to decline the agreement, \n'
                 b'installation will not be completed and you will not be able to use the \n'
                 b'Program.\n')
CONFIRMATION = (b'You have chosen to decline the license agreement. Installation of the Program \n'
                b'will be terminated. If you are sure you want to decline the license agreement, \n'
                b'enter "2" again to confirm. Otherwise, enter "1" to accept the license \n'
                b'agreement, or press Enter to continue reading the agreement.\n')
PRINTER_ERROR = b"A printer error occurred. The License Agreement will not be printed.\n"
MORE = b'-- More, "q" to quit --\n'
PAGE = 24 - 4 - 3  # rows less the accept prompt's lines and the reserve


def clause(i, code="en"):
    return f"Clause {i:02d} of the agreement ({code}).\n"


def agreement(count, code="en"):
    return "".join(clause(i, code) for i in range(1, count + 1))


def page(first, last, code="en"):
    """Lines first..last of the agreement, padded with empty lines to a full page."""
    shown = [clause(i, code).encode() for i in range(first, last + 1)]
    return b"".join(shown) + b"\n" * (PAGE - len(shown))


def ask(prompt, answer):
    return b"\n\n" + prompt + b"[INPUT] ==> " + answer + b"\n"


class ViewerTest(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace()
        self.addCleanup(self.ws.close)

    def agreements(self, count=40):
        self.ws.write_agreements(lambda code: agreement(count, code))

    def session(self, answers, *args, **env):
        variables = dict(LANG="C", COLUMNS="80", LINES="24")
        variables.update(env)
        return run_tarvik("-l", self.ws.la, "-s", self.ws.st, *args, input=answers, env=clean_env(**variables),
                          timeout=30)

    def status_written(self):
        return os.path.exists(self.ws.license_file("status.dat"))


class PagingTest(ViewerTest):
    def test_golden_accept_session(self):
        self.agreements(40)
        r = self.session(b"\n\n1\n")
        expected = (page(1, 17) + ask(CONTINUE_PROMPT, b"") +
                    page(18, 34) + ask(CONTINUE_PROMPT, b"") +
                    page(35, 40) + ask(ACCEPT_PROMPT, b"1"))
        self.assertEqual(r.stdout, expected)
        self.assertEqual(r.returncode, 9)
        self.assertTrue(self.status_written())
        self.assertEqual(self.ws.read_license_file("English.txt"), agreement(40).encode())

    def test_golden_decline_session(self):
        self.agreements(40)
        log = self.ws.path("answers.log")
        r = self.session(b"99\n2\n2\n", "-cmdlog", log)
        expected = (page(1, 17) + ask(CONTINUE_PROMPT, b"99") +
                    page(1, 17) + ask(CONTINUE_PROMPT, b"2") +
                    CONFIRMATION + b"\n[INPUT] ==> 2\n")
        self.assertEqual(r.stdout, expected)
        self.assertEqual(r.returncode, 3)
        self.assertFalse(self.status_written())
        with open(log, "rb") as f:
            self.assertEqual(f.read(), b"99\n2\n2\n")

    def test_confirmation_answers(self):
        self.agreements(40)
        # " 2" starts the confirmation but does not confirm; Enter goes back to the same page;
        # "+1" accepts by its leading number.
        r = self.session(b"\n 2\n 2\n\n+1\n")
        expected = (page(1, 17) + ask(CONTINUE_PROMPT, b"") +
                    page(18, 34) + ask(CONTINUE_PROMPT, b" 2") +
                    CONFIRMATION + b"\n[INPUT] ==>  2\n" +
                    CONFIRMATION + b"\n[INPUT] ==> \n" +
                    page(18, 34) + ask(CONTINUE_PROMPT, b"+1"))
        self.assertEqual(r.stdout, expected)
        self.assertEqual(r.returncode, 9)

    def test_other_answers_ask_again(self):
        self.agreements(40)
        # 7 and "abc" (no number: 0) and 5 in an English run only ask again; 99 from the
        # second page goes back to the first; 1abc accepts.
        r = self.session(b"7\nabc\n5\n\n99\n1abc\n")
        expected = (page(1, 17) + ask(CONTINUE_PROMPT, b"7") + ask(CONTINUE_PROMPT, b"abc") +
                    ask(CONTINUE_PROMPT, b"5") + ask(CONTINUE_PROMPT, b"") +
                    page(18, 34) + ask(CONTINUE_PROMPT, b"99") +
                    page(1, 17) + ask(CONTINUE_PROMPT, b"1abc"))
        self.assertEqual(r.stdout, expected)
        self.assertEqual(r.returncode, 9)

    def test_enter_on_the_last_page_shows_the_prompt_alone(self):
        self.agreements(3)
        r = self.session(b"\n\n2\n1\n")
        expected = (page(1, 3) + ask(ACCEPT_PROMPT, b"") + ask(ACCEPT_PROMPT, b"") +
                    ask(ACCEPT_PROMPT, b"2") + CONFIRMATION + b"\n[INPUT] ==> 1\n")
        self.assertEqual(r.stdout, expected)
        self.assertEqual(r.returncode, 9)

    def test_end_of_input_declines_and_writes_nothing(self):
        self.agreements(40)
        for name, answers in [("empty input", b""), ("after one page", b"\n"), ("in the confirmation", b"2\n"),
                              ("unfinished last line", b"\n\n1")]:
            with self.subTest(name):
                r = self.session(answers, "-show_exit_code")
                code = 9 if answers.endswith(b"1") else 3
                self.assertEqual(r.returncode, code)
                self.assertTrue(r.stdout.endswith(b"Exited with: %d\n" % code))
                self.assertEqual(self.status_written(), code == 9)

    def test_long_answers(self):
        self.agreements(3)
        log = self.ws.path("answers.log")
        answer79 = b"7" + b"x" * 78
        r = self.session(answer79 + b"\n" + b"1" + b"y" * 78 + b"tail beyond 79\n", "-cmdlog", log)
        self.assertEqual(r.returncode, 9)
        self.assertIn(b"[INPUT] ==> " + answer79 + b"\n", r.stdout)
        self.assertIn(b"[INPUT] ==> 1" + b"y" * 78 + b"\n", r.stdout)
        with open(log, "rb") as f:
            self.assertEqual(f.read(), answer79 + b"\n" + b"1" + b"y" * 78 + b"\n")

    def test_output_in_the_locale_codeset(self):
        self.ws.write_agreements(lambda code: "Gr\u00fc\u00dfe \u65e5\n")
        r = self.session(b"1\n", LANG=None, LC_ALL="de_DE.ISO-8859-1", LOCPATH=locale_dir())
        self.assertEqual(r.returncode, 9)
        self.assertTrue(r.stdout.startswith(b"Gr\xfc\xdfe \x1a\n"), r.stdout[:40])

    def test_tiny_screen_still_shows_a_line_per_page(self):
        self.agreements(3)
        r = self.session(b"\n\n\n1\n", LINES="2")
        self.assertEqual(r.returncode, 9)
        for i in (1, 2, 3):
            self.assertIn(clause(i).encode(), r.stdout)


class TerminalTest(ViewerTest):
    def run_pty(self, rows, cols, stderr_to_terminal=True, **env):
        dimout = self.ws.path("dim.out")
        shutil.rmtree(self.ws.st, ignore_errors=True)  # so that every run reaches the viewer
        variables = dict(LANG="C")
        variables.update(env)
        code, out = run_in_pty(tarvik_command("-l", self.ws.la, "-s", self.ws.st, "-dimout", dimout),
                               clean_env(**variables), rows, cols, b"1\n", stderr_to_terminal)
        with open(dimout, "rb") as f:
            return code, out, f.read()

    def test_terminal_size_and_no_echo(self):
        self.agreements(3)
        code, out, dims = self.run_pty(50, 132)
        self.assertEqual(code, 9)
        self.assertEqual(dims, b"50 132\n")
        self.assertNotIn(b"[INPUT]", out)
        self.assertIn(b"Clause 01", out)

    def test_answers_echoed_from_every_input_but_a_terminal(self):
        # A terminal shows what is typed itself (see above); every other input is echoed.
        self.agreements(3)
        with open(self.ws.path("answers"), "wb") as f:
            f.write(b"1\n")
        answers = open(self.ws.path("answers"), "rb")
        self.addCleanup(answers.close)
        ours, theirs = socket.socketpair()
        self.addCleanup(ours.close)
        self.addCleanup(theirs.close)
        ours.sendall(b"1\n")
        ours.shutdown(socket.SHUT_WR)
        cases = [("pipe", dict(input=b"1\n")), ("regular file", dict(input=None, stdin=answers)),
                 ("socket", dict(input=None, stdin=theirs))]
        for name, stdin in cases:
            with self.subTest(name):
                shutil.rmtree(self.ws.st, ignore_errors=True)
                r = run_tarvik("-l", self.ws.la, "-s", self.ws.st, **stdin)
                self.assertEqual(r.returncode, 9)
                self.assertTrue(r.stdout.endswith(b"[INPUT] ==> 1\n"), r.stdout[-60:])

    def test_size_without_a_terminal_on_standard_error(self):
        self.agreements(3)
        code, _, dims = self.run_pty(50, 132, stderr_to_terminal=False)
        self.assertEqual((code, dims), (9, b"24 80\n"))

    def test_environment_overrides(self):
        self.agreements(3)
        cases = [("COLUMNS", dict(COLUMNS="100"), b"50 100\n"),
                 ("LINES", dict(LINES="30"), b"30 132\n"),
                 ("zero, negative, text", dict(COLUMNS="0", LINES="-4"), b"50 132\n"),
                 ("text", dict(COLUMNS="wide"), b"50 132\n")]
        for name, env, dims in cases:
            with self.subTest(name):
                self.assertEqual(self.run_pty(50, 132, **env)[2], dims)
        code, _, dims = self.run_pty(50, 132, stderr_to_terminal=False, COLUMNS="100")
        self.assertEqual(dims, b"24 100\n")


class PrintingTest(ViewerTest):
    def print_session(self, lp, lpr, *args, answers=b"3\n1\n", **env):
        record = self.ws.path("printed")
        bindir = self.ws.printer_bin(record)
        r = self.session(answers, *args, PATH=bindir + ":/usr/bin:/bin", TARVIK_PRINT_RECORD=record,
                         TARVIK_LP_STATUS=str(lp), TARVIK_LPR_STATUS=str(lpr), **env)
        calls_path = os.path.join(record, "calls")
        calls = []
        if os.path.exists(calls_path):
            with open(calls_path, encoding="utf-8") as f:
                calls = f.read().splitlines()
        return r, calls, record

    def printed_file(self, calls):
        path = calls[0].split(" ", 1)[1]
        self.addCleanup(lambda: os.path.exists(path) and os.remove(path))
        return path

    def long_agreement(self):
        words = " ".join(f"w\u00f6rd{i}" for i in range(60))
        text = words + "\n\n" + "x" * 130 + " end\n"
        self.ws.write_agreements(lambda code: text)
        return text

    def test_lp_fails_and_lpr_succeeds(self):
        self.long_agreement()
        self.ws.write_la_file("non_velmor_license", "Other terms.\n")
        r, calls, record = self.print_session(1, 0)
        self.assertEqual(r.returncode, 9)
        self.assertEqual(len(calls), 2)
        path = self.printed_file(calls)
        self.assertEqual(calls, [f"lp {path}", f"lpr {path}"])
        self.assertRegex(path, r"^/tmp/tarvikdoc_\d+_en\.text$")
        self.assertTrue(os.path.exists(path))  # left for the print system
        with open(path, "rb") as f:
            content = f.read().decode("utf-8")
        lines = content.split("\n")
        self.assertEqual(lines[-1], "")
        self.assertTrue(all(len(l.encode("utf-16-le")) // 2 <= 60 for l in lines), lines)
        self.assertIn("x" * 60, lines)
        self.assertEqual(lines[-3:], ["", "Other terms.", ""])
        self.assertNotIn(b"standin", r.stdout + r.stderr)  # quiet without debug output
        self.assertNotIn(PRINTER_ERROR, r.stdout)

    def test_printed_lines_fit_60_columns_in_wide_scripts(self):
        # Japanese lines hold 30 wide characters, not 60 (which would print 120 columns wide).
        text = "\u672c\u30d7\u30ed\u30b0\u30e9\u30e0\u3092\u4f7f\u7528\u3059\u308b\u524d\u306b\u3001" * 20 + "\n"
        self.ws.write_agreements(lambda code: text)
        r, calls, _ = self.print_session(0, 0, LANG="ja_JP.UTF-8")
        self.assertEqual(r.returncode, 9)
        with open(self.printed_file(calls), "rb") as f:
            lines = f.read().decode("utf-8").split("\n")
        self.assertEqual("".join(lines), text.strip())
        self.assertLessEqual(max(map(display_columns, lines)), 60)
        self.assertGreater(max(map(display_columns, lines)), 50)

    def test_both_fail(self):
        self.long_agreement()
        r, calls, _ = self.print_session(1, 7)
        self.assertEqual(r.returncode, 9)
        path = calls[0].split(" ", 1)[1]
        self.assertEqual(calls, [f"lp {path}", f"lpr {path}"])
        self.assertFalse(os.path.exists(path))
        # the error, then the question again without the page
        self.assertIn(b"[INPUT] ==> 3\n" + PRINTER_ERROR + b"\n\n", r.stdout)

    def test_debug_shows_the_commands_output(self):
        self.long_agreement()
        log = self.ws.path("debug.log")
        r, calls, _ = self.print_session(0, 0, "-debug", log)
        self.printed_file(calls)
        self.assertEqual(len(calls), 1)
        self.assertIn(b"lp-standin-stdout", r.stdout)
        self.assertIn(b"lp-standin-stderr", r.stderr)

    def test_printing_twice_replaces_the_file(self):
        self.long_agreement()
        r, calls, record = self.print_session(0, 0, answers=b"3\n3\n1\n")
        self.assertEqual(r.returncode, 9)
        path = self.printed_file(calls)
        self.assertEqual(calls, [f"lp {path}", f"lp {path}"])
        with open(path, "rb") as f, open(os.path.join(record, "lp.copy"), "rb") as copy:
            self.assertEqual(f.read(), copy.read())

    def test_print_after_switching_to_english(self):
        self.ws.write_agreements(lambda code: agreement(3, code))
        r, calls, _ = self.print_session(0, 0, answers=b"5\n3\n1\n", LANG="de_DE.UTF-8")
        self.assertEqual(r.returncode, 9)
        path = self.printed_file(calls)
        self.assertTrue(path.endswith("_en.text"), path)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), agreement(3, "en").encode())


class LanguageAndTermsTest(ViewerTest):
    def test_switch_to_english_and_back(self):
        self.ws.write_agreements(lambda code: agreement(3, code))
        self.ws.write_la_file("non_velmor_license", "Other terms.\n")
        r = self.session(b"5\n5\n1\n", LANG="de_DE.UTF-8", LOCPATH=locale_dir())
        self.assertEqual(r.returncode, 9)
        out = r.stdout
        german_first = out.index(clause(1, "de").encode())
        english = out.index(clause(1, "en").encode())
        german_again = out.index(clause(1, "de").encode(), english)
        self.assertLess(german_first, english)
        self.assertLess(english, german_again)
        # The agreement, the copies and the status are all still written.
        self.assertTrue(self.status_written())

    def test_continue_prompt_after_switch_names_the_run_language(self):
        self.ws.write_agreements(lambda code: agreement(40, code))
        self.ws.write_la_file("non_velmor_license", "Other terms.\n")
        r = self.session(b"5\n1\n", LANG="de_DE.UTF-8")
        self.assertEqual(r.returncode, 9)
        german_part = r.stdout[:r.stdout.index(clause(1, "en").encode())].replace(b"\n", b"")
        self.assertIn(b'"5" English.[INPUT] ==> 5', german_part)
        english_part = r.stdout[r.stdout.index(clause(1, "en").encode()):].replace(b"\n", b"")
        self.assertIn(('Press Enter to continue viewing the license agreement, or, Enter "1" to accept the '
                       'agreement, "2" to decline it or "99" to go back to the previous screen, "3" Print, '
                       '"4" Read non-Velmor terms, "5" Deutsch.[INPUT] ==> 1').encode(), english_part)

    def test_additional_terms_pager(self):
        self.agreements(40)
        self.ws.write_la_file("non_velmor_license", "".join(f"Term {i}.\n" for i in range(1, 26)))
        r = self.session(b"4\nx\nx\nQuit\n1\n")
        self.assertEqual(r.returncode, 9)
        rows = 24 - 4  # the page, two blank lines, the "More" line and the cursor line fill the screen
        terms = [f"Term {i}.\n".encode() for i in range(1, 26)]
        def more(answer):
            return b"\n\n" + MORE + b"[INPUT] ==> " + answer + b"\n"
        pager = (b"".join(terms[:rows]) + more(b"x") +
                 b"".join(terms[rows:]) + b"\n" * (rows - len(terms[rows:])) + more(b"x") +
                 b"\n" * rows + more(b"Quit"))  # past the end: empty pages until quit
        continue4 = CONTINUE_PROMPT.replace(b'"3" Print.\n', b'"3" Print, "4" Read non-Velmor terms.\n')
        expected = (page(1, 17) + ask(continue4, b"4") + pager + page(1, 17) + ask(continue4, b"1"))
        self.assertEqual(r.stdout, expected)

    def test_terms_answer_without_a_terms_file_asks_again(self):
        self.agreements(40)
        r = self.session(b"4\n1\n")
        self.assertEqual(r.stdout, page(1, 17) + ask(CONTINUE_PROMPT, b"4") + ask(CONTINUE_PROMPT, b"1"))

    def test_end_of_input_in_the_pager_declines(self):
        self.agreements(40)
        self.ws.write_la_file("non_velmor_license", "Term.\n")
        r = self.session(b"4\n")
        self.assertEqual(r.returncode, 3)
        self.assertTrue(r.stdout.endswith(MORE))
        self.assertFalse(self.status_written())


if __name__ == "__main__":
    unittest.main()
