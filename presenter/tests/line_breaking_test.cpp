// Line breaking: break opportunities, hard cuts, newlines, tabs and surrogate pairs.
#include "line_breaking.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
// Checks how breakText splits a text into lines of limited display width. The table pairs a text
// and a width with the exact lines wanted, while the last test runs one long generated text at
// several widths and checks rules that hold for each line. Both go through breakAll, which turns a
// null result into an empty list, so null itself is tested by calling breakText directly.
std::vector<std::u16string> breakAll(const std::u16string& text, int32_t width) {
    icu::UnicodeString source(text.data(), static_cast<int32_t>(text.size()));
    std::unique_ptr<Lines> lines = breakText(source, width, icu::Locale::getEnglish());
    std::vector<std::u16string> out;
    if (!lines) return out;
    // The length is passed along because getBuffer does not promise a terminating NUL.
    for (const icu::UnicodeString& line : *lines) out.emplace_back(line.getBuffer(), line.length());
    return out;
}

std::u16string repeat(char16_t c, size_t n) { return std::u16string(n, c); }
}  // namespace

TEST(TarvikBreakText, Table) {
    // With its blank a word makes 60 units, exactly the width of its case, so the blank must still
    // fit on the line.
    const std::u16string w59 = repeat(u'w', 59);
    struct Case {
        const char* name;
        std::u16string text;
        // Counted in display columns, not code units: at width 5 two fullwidth letters take 4
        // columns and a third would make 6, so the cut falls after two.
        int32_t width;
        std::vector<std::u16string> lines;
    } cases[] = {
        {"empty text gives nothing", u"", 80, {}},
        {"short text", u"abc", 80, {u"abc\n"}},
        {"paragraphs keep their empty line", u"one\n\ntwo\n", 80, {u"one\n", u"\n", u"two\n"}},
        {"break at blanks keeps them, width-1 units", u"aaa bbb ccc", 8, {u"aaa \n", u"bbb ccc\n"}},
        {"word longer than the width is cut, last piece joins",
         u"abcdefghij k l",
         7,
         {u"abcdefg\n", u"hij k \n", u"l\n"}},
        {"59-unit words and blanks at width 60",
         w59 + u" " + w59 + u" " + w59 + u" ",
         60,
         {w59 + u" \n", w59 + u" \n", w59 + u" \n"}},
        {"carriage return stays before the newline", u"ab\r\ncd\r\n", 80, {u"ab\r\n", u"cd\r\n"}},
        {"a line one short of the width ends at its own newline",
         repeat(u'x', 79) + u"\nnext",
         80,
         {repeat(u'x', 79) + u"\n", u"next\n"}},
        {"a cut never splits a surrogate pair", u"ab\U0001D400cd", 3, {u"ab\U0001D400\n", u"cd\n"}},
        // Display columns: wide characters count 2, combining marks 0.
        {"wide characters break under the width in columns",
         u"\u65e5\u672c\u8a9e\u306e\u6587\u7ae0\u3067\u3059",
         8,
         {u"\u65e5\u672c\u8a9e\n", u"\u306e\u6587\u7ae0\n", u"\u3067\u3059\n"}},
        {"fullwidth letters count 2 in a hard cut",
         u"\uff21\uff22\uff23\uff24\uff25",
         5,
         {u"\uff21\uff22\n", u"\uff23\uff24\n", u"\uff25\n"}},
        {"a wide character wider than the line is taken whole", u"\u6f22\u5b57", 1, {u"\u6f22\n", u"\u5b57\n"}},
        {"a hard cut past a break opportunity takes nothing twice", u"x\uD7D7\"", 1, {u"x\uD7D7\n", u"\"\n"}},
        {"a hard cut keeps combining marks with their letter",
         u"e\u0301e\u0301e\u0301e\u0301",
         3,
         {u"e\u0301e\u0301e\u0301\n", u"e\u0301\n"}},
        {"combining marks take no room", u"a\u0308a\u0308a\u0308 bb", 6, {u"a\u0308a\u0308a\u0308 \n", u"bb\n"}},
        {"a wide supplementary character counts 2",
         u"\U00020000\U00020001\U00020002",
         5,
         {u"\U00020000\U00020001\n", u"\U00020002\n"}},
        // A tab reaches the next multiple of 8 columns of its line.
        {"a tab reaches the next stop", u"ab\tcd ef\tgh", 12, {u"ab\tcd \n", u"ef\tgh\n"}},
        {"a hard cut stops before a tab that passes the width", u"abcdefghij\tk", 10, {u"abcdefghij\n", u"\tk\n"}},
        {"a tab wider than the line is taken whole", u"\tx", 4, {u"\t\n", u"x\n"}},
        {"Hangul syllables count 2, ASCII 1",
         u"\ud55c\uad6d\uc5b4 abc \ud55c\uad6d",
         8,
         {u"\ud55c\uad6d\uc5b4 \n", u"abc \ud55c\n", u"\uad6d\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(breakAll(c.text, c.width), c.lines);
    }
}

TEST(TarvikBreakText, EmptyTextAndBadWidthGiveNull) {
    EXPECT_EQ(breakText(icu::UnicodeString(), 80, icu::Locale::getEnglish()), nullptr);
    // The text is not empty here, so only the width of 0 can cause the null.
    EXPECT_EQ(breakText(icu::UnicodeString(u"abc"), 0, icu::Locale::getEnglish()), nullptr);
}

TEST(TarvikBreakText, LinesNeverExceedTheWidthAndLoseNothing) {
    std::u16string text;
    for (int i = 0; i < 200; ++i) {
        // Words run from 4 to 26 units, so widths 1, 7 and 20 force hard cuts while 60 and 80 can
        // break at blanks alone. The text is all ASCII, which keeps columns and units equal for
        // the size check below.
        text += u"word" + repeat(u'x', static_cast<size_t>(i % 23)) + (i % 17 == 0 ? u"\n" : u" ");
    }
    for (int32_t width : {1, 7, 20, 60, 80}) {
        SCOPED_TRACE(width);
        std::u16string joined;
        for (const std::u16string& line : breakAll(text, width)) {
            // Must stop the test at once: on an empty line back() would be undefined and size() -
            // 1 would wrap round.
            ASSERT_FALSE(line.empty());
            ASSERT_EQ(line.back(), u'\n');
            EXPECT_LE(line.size() - 1, static_cast<size_t>(width));
            EXPECT_EQ(line.find(u'\n'), line.size() - 1);
            joined += line.substr(0, line.size() - 1);
        }
        std::u16string flat = text;
        // Newlines are dropped from both sides, since breaking adds its own; blanks stay, so one
        // lost or doubled at a break shows up.
        std::erase(flat, u'\n');
        EXPECT_EQ(joined, flat);
    }
}
