"""tarvik end to end, read as a person reads it: a tab-indented agreement paged through on terminals
of several sizes in every language. What the program writes is played on a model of the terminal
(a tab moves to the next 8-column stop, East Asian wide characters take two columns, a character
that does not fit its row wraps onto the next, and rows scroll away at the top); every line of the
agreement must be on the screen while the program waits for the answer after its page, whole and
once, and no row may wrap. The printed copy keeps its 60 columns with tabs too."""
import concurrent.futures
import os
import re
import shutil
import unittest

from programs import scaled
from pty_driver import run_dialogue
from tarvik_fixtures import LANGUAGES, Workspace, clean_env, display_columns, run_tarvik, tarvik_command

TAB_STOP = 8
# Every word of the agreement is one of these, numbered, so that every line it is broken into is
# told apart from the others and from the prompts.
WORD = re.compile(r"\bw\d{3}")


def agreement(paragraphs):
    """Paragraphs indented by a tab, with tabs inside lines too, so that where a tab reaches
    depends on where the line it falls in starts; words of several lengths."""
    words = iter(f"w{i:03d}" + "x" * (i * 7 % 6) for i in range(1000))
    text = ""
    for p in range(paragraphs):
        body = " ".join(next(words) for _ in range(9 + p % 5))
        table = "\t".join(next(words) for _ in range(4))
        text += f"\t{body}\t{next(words)}, {next(words)}.\n{table}\n\n"
    return text[:-1]  # the last page holds words, above the accept prompt


def column_after(text, column):
    for ch in text:
        column = (column // TAB_STOP + 1) * TAB_STOP if ch == "\t" else column + display_columns(ch)
    return column


def expected_lines(text, width):
    """The agreement's lines as a line of at most `width` columns is to hold them: break
    opportunities after blanks and tabs, a line ended at one keeping its last column free (and its
    trailing blanks), each line starting in column 0."""
    lines = []
    paragraphs = text.split("\n")
    if text.endswith("\n"):
        paragraphs.pop()  # a text that ends with a newline has no empty line after it
    for paragraph in paragraphs:
        line, column = "", 0
        for piece in re.findall(r"[^ \t]*[ \t]*", paragraph)[:-1]:  # the last match is empty
            end = column_after(piece, column)
            if end >= width and line:
                lines.append(line)
                line, column = "", 0
                end = column_after(piece, 0)
            assert end < width, f"the fixture needs no hard cut: {piece!r} at {width}"
            line, column = line + piece, end
        lines.append(line)
    return lines


def rendered(line):
    """A line as the terminal shows it from column 0, trailing blanks aside."""
    out = ""
    for ch in line:
        out += " " * (column_after(ch, len(out)) - len(out)) if ch == "\t" else ch
    return out.rstrip(" ")


class Terminal:
    """The rows a terminal of `rows` x `cols` holds, each remembering which answer's screen wrote
    it; rows scroll away at the top once more than `rows` are in use."""

    def __init__(self, rows, cols):
        self.rows, self.cols = rows, cols
        self.lines = [[]]  # cells of every row written, the cursor's row last
        self.writer = [0]  # the screen that started each row
        self.column = 0
        self.screen = 0
        self.wrapped = []  # rows that were too wide

    def new_row(self):
        self.lines.append([])
        self.writer.append(self.screen)
        self.column = 0

    def put(self, ch):
        row = self.lines[-1]
        if ch == "\n":
            self.new_row()
        elif ch == "\r":
            self.column = 0
        elif ch == "\t":  # to the next stop, never past the last column
            self.column = min(column_after(ch, self.column), self.cols - 1)
        else:
            width = display_columns(ch)
            if self.column + width > self.cols:
                self.wrapped.append("".join(row))
                self.new_row()
                row = self.lines[-1]
            row.extend(" " * (self.column - len(row)))
            row[self.column:self.column + 1] = [ch]
            self.column += width

    def write(self, text):
        for ch in text:
            self.put(ch)

    def text_of(self, index):
        return "".join(self.lines[index]).rstrip(" ")

    def agreement_rows(self, screen):
        """(row text, on the screen now) for each agreement row that screen `screen` wrote."""
        top = len(self.lines) - self.rows
        return [(self.text_of(i), i >= top) for i in range(len(self.lines))
                if self.writer[i] == screen and WORD.search(self.text_of(i))]


LOCALES = {"cs": "cs_CZ", "en": "en_US", "fr": "fr_FR", "de": "de_DE", "it": "it_IT", "ja": "ja_JP", "ko": "ko_KR",
           "pl": "pl_PL", "pt": "pt_PT", "es": "es_ES", "tr": "tr_TR", "zh": "zh_CN", "zh_TW": "zh_TW"}


def read_through(la, st, code, rows, cols):
    """Pages a terminal of `rows` x `cols` through the agreement in language `code` with Enter, and
    accepts after the last page. Returns the exit status, the Terminal, and for each screen the
    agreement rows it wrote, each with whether it was still on the screen when the answer was
    asked for. The screens to wait for come from a run over a pipe on a screen of the same size,
    where each answer is echoed behind a marker."""
    env = clean_env(LANG=LOCALES[code] + ".UTF-8")  # ICU takes the language even without the locale
    shutil.rmtree(st, ignore_errors=True)
    enters = 300
    r = run_tarvik("-l", la, "-s", st, input=b"\n" * enters + b"1\n", env=dict(env, COLUMNS=str(cols), LINES=str(rows)))
    screens = r.stdout.split(b"[INPUT] ==> \n")[:enters]
    last_page = max(i for i, screen in enumerate(screens) if WORD.search(screen.decode()))
    answers = [b""] * last_page + [b"1"]
    shutil.rmtree(st, ignore_errors=True)
    status, out, typed_at = run_dialogue(tarvik_command("-l", la, "-s", st), env, rows, cols,
                                         list(zip(screens, answers)), timeout=scaled(30))
    terminal = Terminal(rows, cols)
    start, shown = 0, []
    for screen, (answer, at) in enumerate(zip(answers, typed_at)):
        terminal.screen = screen
        terminal.write(out[start:at].decode())
        shown.append(terminal.agreement_rows(screen))
        terminal.screen = screen + 1
        echo = answer + b"\r\n"  # the terminal's echo of the answer
        terminal.write(echo.decode())
        start = at + len(echo)
    terminal.write(out[start:].decode())
    return status, terminal, shown


class ReadingTest(unittest.TestCase):
    """Sizes at which the page, the blank rows, the prompt and the cursor's row fit the screen
    together, with and without the additional terms (which lengthen the continue prompt)."""
    SIZES = [(24, 80), (10, 40)]
    PARAGRAPHS = 12
    # Whether each line must still be on the screen when the answer after its page is asked for.
    MUST_STAY = True

    def check_case(self, code, rows, cols, with_terms):
        ws = Workspace()
        try:
            text = agreement(self.PARAGRAPHS)
            ws.write_agreements(lambda c: text)
            if with_terms:
                ws.write_la_file("non_velmor_license", "Other terms.\n")
            status, terminal, shown = read_through(ws.la, ws.st, code, rows, cols)
            seen, problems = [], []
            for screen, found in enumerate(shown):
                for row, on_screen in found:
                    if on_screen or not self.MUST_STAY:
                        seen.append(row)
                    else:
                        problems.append(f"scrolled away unseen on screen {screen}: {row!r}")
            if status != 9:
                problems.append(f"exit status {status}")
            problems += [f"wider than {cols} columns: {row!r}" for row in terminal.wrapped]
            expected = [rendered(line) for line in expected_lines(text, cols) if WORD.search(line)]
            if seen != expected:
                missing = [row for row in expected if row not in seen]
                again = sorted({row for row in seen if seen.count(row) > 1})
                problems.append(f"lines seen differ: {len(seen)} seen, {len(expected)} expected, "
                                f"missing {missing[:3]}, seen twice {again[:3]}")
            return problems
        finally:
            ws.close()

    def test_every_line_seen_once_and_no_row_too_wide(self):
        cases = [(code, rows, cols, terms) for rows, cols in self.SIZES for code in LANGUAGES
                 for terms in (False, True)]
        with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
            results = list(pool.map(lambda case: (case, self.check_case(*case)), cases))
        for (code, rows, cols, terms), problems in results:
            with self.subTest(code=code, size=f"{cols}x{rows}", terms=terms):
                self.assertEqual(problems, [])


class TinyScreenReadingTest(ReadingTest):
    """A screen too small for the prompt itself: what is shown still moves on by at least a line
    at each Enter, so every line is shown once, whole, though the prompt pushes it up."""
    SIZES = [(6, 20)]
    PARAGRAPHS = 3
    MUST_STAY = False


class PrintedCopyTest(unittest.TestCase):
    def test_printed_lines_keep_60_columns_with_tabs(self):
        ws = Workspace()
        self.addCleanup(ws.close)
        text = agreement(6)
        ws.write_agreements(lambda c: text)
        record = ws.path("printed")
        bindir = ws.printer_bin(record)
        r = run_tarvik("-l", ws.la, "-s", ws.st, input=b"3\n1\n",
                       env=clean_env(LANG="C", PATH=bindir + ":/usr/bin:/bin", TARVIK_PRINT_RECORD=record,
                                     TARVIK_LP_STATUS="0"))
        self.assertEqual(r.returncode, 9)
        with open(os.path.join(record, "calls"), encoding="utf-8") as f:
            path = f.read().split()[1]
        self.addCleanup(os.remove, path)
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        self.assertEqual(lines.pop(), "")
        self.assertLessEqual(max(column_after(line, 0) for line in lines), 60)
        self.assertEqual(lines, expected_lines(text, 60))


if __name__ == "__main__":
    unittest.main()
