// The one escaping of peer and program text for the log: what is escaped, what is kept, and the cut.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "gds_ids.h"
#include "gds_variable.h"
#include "log_text.h"

namespace {

// Text goes through printable, escapeLogText and printGDSDatastream, and the results are compared
// byte for byte or held to a size limit. Control characters, backslashes and invalid UTF-8 become
// four-character hexadecimal escapes, while valid printable UTF-8 passes unchanged. Input beyond
// the limit is cut and followed by its full size in bytes.
TEST(HybridLogText, EscapesEveryControlCharacterAndKeepsText) {
    struct Case {
        const char* what;
        std::string text;
        const char* expected;
    } cases[] = {
        {"plain", "plain text", "plain text"},
        {"C0, DEL and a forged line", "a\nb\x7f\tc\rX (A) [1]\x1b[2J", "a\\x0ab\\x7f\\x09c\\x0dX (A) [1]\\x1b[2J"},
        {"NUL inside", std::string("a\0b", 3), "a\\x00b"},
        {"the backslash, so an escape cannot be faked", "\\x0a", "\\x5cx0a"},
        {"UTF-8 kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"C1 control in UTF-8 (CSI)",
         "a\xc2\x9b"
         "2J",
         "a\\xc2\\x9b2J"},
        {"raw C1 byte",
         "a\x9b"
         "2J",
         "a\\x9b2J"},
        {"cut sequence at the end", "ab\xe2\x82", "ab\\xe2\\x82"},
        {"overlong and surrogate", "\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(printable(c.text), c.expected) << c.what;
}

TEST(HybridLogText, LongTextIsCutWithItsFullSize) {
    EXPECT_EQ(printable(std::string(kLogTextShown, 'a')), std::string(kLogTextShown, 'a'));
    EXPECT_EQ(printable(std::string(kLogTextShown + 1, 'a')),
              std::string(kLogTextShown, 'a') + "...[" + std::to_string(kLogTextShown + 1) + " bytes]");
    std::string huge(64u << 20, '\x01');
    std::string shown = printable(huge);
    // Each \x01 takes four characters, hence the factor 4. The 32 leaves room for the size
    // statement, which is 19 characters here.
    EXPECT_LE(shown.size(), 4 * kLogTextShown + 32);
    EXPECT_NE(shown.find("...[67108864 bytes]"), std::string::npos);
    // A multi-byte character split by the cut is escaped, never shown half.
    std::string euros;
    while (euros.size() < kLogTextShown + 3) euros += "\xe2\x82\xac";
    std::string cut = printable(euros);
    // The last eight characters before the statement are two escapes, the first two bytes of a
    // three-byte character. This needs kLogTextShown to leave a remainder of 2 when divided by 3;
    // another limit would need another expectation.
    EXPECT_EQ(cut.substr(cut.find("...[") - 8, 8), "\\xe2\\x82");
    EXPECT_EQ(printable("abcdef", 3), "abc...[6 bytes]");
}

TEST(HybridLogText, ABufferTooSmallGetsWholeEscapesOnly) {
    char out[6];
    // The letter and one escape fill 5 of the 6 bytes. The second escape needs 4 and is left out
    // whole.
    EXPECT_EQ(escapeLogText("a\n\nc", out, sizeof out), 5u);
    EXPECT_EQ(std::string(out, 5), "a\\x0a");
    EXPECT_EQ(escapeLogText("\n\n", out, 3), 0u);
    // The size statement goes whole or not at all.
    EXPECT_EQ(escapeLogText("abcdef", out, sizeof out, 3), 3u);
}

TEST(HybridLogText, ADatastreamAddsAFewKiBWhateverItHolds) {
    GDSDatastream ds;
    for (int i = 0; i < 1000; ++i) ds.push_back(new GDSVariable(MERXD_CMD_EXEC_ARG, std::string(4096, '\x1b').c_str()));
    std::ostringstream out;
    printGDSDatastream(out, ds);
    EXPECT_LT(out.str().size(), 4096u);
    EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
    EXPECT_NE(out.str().find("more variables]"), std::string::npos);
    EXPECT_NE(out.str().find("...[4096 bytes]"), std::string::npos);
}

}  // namespace
