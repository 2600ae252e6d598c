// File helpers: directory creation, UTF-16 decoding in both byte orders, bounded reads, conversion.
#include "file_helpers.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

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
        std::vector<UChar> buffer(count);
        ASSERT_EQ(readUtf16Units(dir / c.name, buffer), count);
        EXPECT_EQ(std::u16string(buffer.begin(), buffer.end()), text);
    }
}

TEST(TarvikUtf16, ReadStopsAtTheBufferEvenWhenTheFileIsLonger) {
    TempDir dir;
    writeUtf16(dir / "f", u"abcdefgh");
    std::vector<UChar> buffer(3, 0);
    EXPECT_EQ(readUtf16Units(dir / "f", buffer), 3u);
    EXPECT_EQ(std::u16string(buffer.begin(), buffer.end()), u"abc");
}

TEST(TarvikUtf16, MissingFileFails) {
    TempDir dir;
    size_t count = 7;
    EXPECT_FALSE(countChars(dir / "none", "UTF-16", count));
    EXPECT_EQ(count, 7u);
    std::vector<UChar> buffer(4);
    EXPECT_EQ(readUtf16Units(dir / "none", buffer), 0u);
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
