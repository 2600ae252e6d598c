// Message formatting: conversions checked against each message's arguments.
#include <gtest/gtest.h>

#include "messages.h"

namespace zrc {
namespace {

struct FormatCase {
    const char* format;
    const char* kinds;
    bool ok;
    const char* expected;
};

const FormatCase kFormatCases[] = {
    {"7326-203 (S) file %s stanza %s", "ss", true, "7326-203 (S) file a stanza b"},
    {"100%% %s", "s", true, "100% a"},
    {"%-3s|", "s", true, "a  |"},
    {"%d", "s", false, ""},
    {"%s %s %s", "ss", false, ""},
    {"%n", "s", false, ""},
    {"%*s", "s", false, ""},
    {"%s", "sd", true, "a"},
};

TEST(ZrcFormatCheckedTest, Table) {
    for (const auto& c : kFormatCases) {
        std::string out;
        bool ok = formatChecked(c.format, c.kinds, {std::string("a"), std::string("b")}, out);
        EXPECT_EQ(ok, c.ok) << c.format;
        if (ok) {
            EXPECT_EQ(out, c.expected) << c.format;
        }
    }
}

TEST(ZrcFormatCheckedTest, NumberArgument) {
    std::string out;
    ASSERT_TRUE(formatChecked("%s killed by %d", "sd", {std::string("/x"), 11L}, out));
    EXPECT_EQ(out, "/x killed by 11");
}

}  // namespace
}  // namespace zrc
