// File helpers: directory creation, UTF-16 decoding in both byte orders, bounded reads, conversion.
#include "file_helpers.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

#include <unicode/unistr.h>

#include "test_files.h"

using namespace tarvik_test;
namespace fs = std::filesystem;

TEST(TarvikMakeDirs, CreatesEveryLevelAndAcceptsExistingPaths) {
    TempDir dir;
    EXPECT_TRUE(makeDirs(dir / "a/b/c"));
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(makeDirs(dir / "a/b/c/"));  // trailing slash repeats the last level
    writeFile(dir / "plain", "x");
    EXPECT_TRUE(makeDir(dir / "plain"));  // exists, whatever it is
    EXPECT_FALSE(makeDirs(dir / "plain/sub/deeper"));
}

TEST(TarvikUtf16, DecodesMarkAndBothByteOrders) {
    TempDir dir;
    const std::u16string text = u"A\u00e9\u4e2d\U0001F600z";  // 6 code units
    struct Case {
        Utf16Form form;
        const char* name;
    } cases[] = {{Utf16Form::bigEndianNoMark, "be"},
                 {Utf16Form::bigEndianMark, "bebom"},
                 {Utf16Form::littleEndianMark, "lebom"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeUtf16(dir / c.name, text, c.form);
        size_t count = 0;
        ASSERT_TRUE(countChars(dir / c.name, "UTF-16", count));
        EXPECT_EQ(count, text.size());
        std::u16string units = u"before";
        ASSERT_TRUE(appendUtf16File(dir / c.name, units));
        EXPECT_EQ(units, u"before" + text);
    }
}

TEST(TarvikUtf16, MissingFileFails) {
    TempDir dir;
    size_t count = 7;
    EXPECT_FALSE(countChars(dir / "none", "UTF-16", count));
    EXPECT_EQ(count, 7u);
    std::u16string units = u"kept";
    EXPECT_FALSE(appendUtf16File(dir / "none", units));
    EXPECT_EQ(units, u"kept");
}

TEST(TarvikConvertFile, EmptyInputGivesEmptyOutput) {
    TempDir dir;
    writeFile(dir / "in", "");
    EXPECT_TRUE(convertFile(dir / "in", "UTF-16", dir / "out", "UTF-8"));
    EXPECT_TRUE(fs::exists(dir / "out"));
    EXPECT_EQ(readFile(dir / "out"), "");
}

TEST(TarvikConvertFile, ConvertsToTheNamedCodepageWithSubstitutes) {
    TempDir dir;
    writeUtf16(dir / "in", u"caf\u00e9 \u4e2d\U0001D400", Utf16Form::littleEndianMark);
    EXPECT_TRUE(convertFile(dir / "in", "UTF-16", dir / "utf8", "UTF-8"));
    EXPECT_EQ(readFile(dir / "utf8"), "caf\xc3\xa9 \xe4\xb8\xad\xf0\x9d\x90\x80");
    EXPECT_TRUE(convertFile(dir / "in", "UTF-16", dir / "latin1", "ISO-8859-1"));
    EXPECT_EQ(readFile(dir / "latin1"), "caf\xe9 \x1a\x1a");
}

TEST(TarvikConvertFile, UnreadableInputKeepsTheOldOutput) {
    TempDir dir;
    writeFile(dir / "out", "good copy");
    EXPECT_FALSE(convertFile(dir / "missing", "UTF-16", dir / "out", "UTF-8"));
    EXPECT_EQ(readFile(dir / "out"), "good copy");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Copies and loads go block by block: what a block boundary cuts must come out as from a copy
// made unit by unit (pairs joined, lone surrogates replaced, a unit 0xFFFF ending the text).
TEST(TarvikBlockCopy, BlockBoundariesChangeNothing) {
    TempDir dir;
    const std::u16string upToBoundary(textBlockUnits - 1, u'a');  // the next unit is a block's last
    const std::string before(textBlockUnits - 1, 'a');
    const std::u16string lead(1, char16_t(0xD83D)), trail(1, char16_t(0xDE00));
    const std::string smiley = "\xF0\x9F\x98\x80", replacement = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::u16string units;
        std::string utf8;
    } cases[] = {
        {"pair across the boundary", upToBoundary + lead + trail + u"zz", before + smiley + "zz"},
        {"pair across the boundary, then the end", upToBoundary + lead + trail, before + smiley},
        {"lone lead at the block end", upToBoundary + lead + u"x", before + replacement + "x"},
        {"lone lead at the block end and the file end", upToBoundary + lead, before + replacement},
        {"lone lead at the file end", u"ab" + lead, "ab" + replacement},
        {"two leads, the second paired across", upToBoundary.substr(1) + lead + lead + trail,
         before.substr(1) + replacement + smiley},
        {"lone trail opening a block", upToBoundary + u"a" + trail + u"q", before + "a" + replacement + "q"},
        {"lead before 0xFFFF at the boundary", upToBoundary + lead + u"\uFFFFb", before + replacement},
        {"0xFFFF ends the text", u"ab\uFFFFcd", "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeUtf16(dir / "in", c.units, Utf16Form::littleEndianMark);
        ASSERT_TRUE(convertFile(dir / "in", "UTF-16", dir / "out", "UTF-8"));
        EXPECT_TRUE(readFile(dir / "out") == c.utf8);
        std::u16string loaded;
        ASSERT_TRUE(appendUtf16File(dir / "in", loaded));
        // A load keeps a lone surrogate, so that it can join a partner in the next file; once
        // replaced, as the loaded text is, it reads what the copy writes.
        EXPECT_TRUE(loaded == c.units.substr(0, c.units.find(u'\uFFFF')));
        replaceLoneSurrogates(loaded);
        icu::UnicodeString expected = icu::UnicodeString::fromUTF8(c.utf8);
        EXPECT_TRUE(loaded == std::u16string(expected.getBuffer(), static_cast<size_t>(expected.length())));
        size_t count = 0;
        ASSERT_TRUE(countChars(dir / "in", "UTF-16", count));
        EXPECT_EQ(count, loaded.size());
    }
}
