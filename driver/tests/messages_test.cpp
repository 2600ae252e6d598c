// Message formatting: conversions checked against each message's arguments.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>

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

// The catalog source and the named numbers must agree: every number the driver issues has a
// text whose id carries that number and whose conversions take the message's arguments, and
// the catalog holds no text that no name reaches.
TEST(ZrcCatalogTest, EveryNamedMessageHasAMatchingText) {
    std::ifstream in(ZRC_CATALOG_SOURCE);
    ASSERT_TRUE(in) << ZRC_CATALOG_SOURCE;
    std::map<int, std::string> texts;
    const std::regex row(R"re(^(\d+) "(.*)"$)re");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, row)) texts[std::stoi(m[1])] = m[2];
    }
    std::size_t named = 0;
    for (const auto& r : kMessageRows) {
        const int number = static_cast<int>(r.number);
        ++named;
        auto found = texts.find(number);
        ASSERT_NE(found, texts.end()) << "no catalog text for " << number;
        char id[16];
        std::snprintf(id, sizeof id, "7326-2%.2d ", number);
        EXPECT_TRUE(found->second.starts_with(id)) << found->second;
        std::string kinds = r.kinds;
        std::string format = found->second;
        std::string out;
        // Unescape the catalog's quotes before checking the conversions.
        format = std::regex_replace(format, std::regex(R"(\\")"), "\"");
        bool ok = formatChecked(
            format, r.kinds, {std::string("a"), std::string("b"), std::string("c"), std::string("d"), std::string("e")},
            out);
        if (kinds.find('d') != std::string::npos) ok = formatChecked(format, r.kinds, {std::string("a"), 1L}, out);
        EXPECT_TRUE(ok) << "conversions of " << number << " do not take \"" << kinds << "\"";
    }
    EXPECT_EQ(named, texts.size()) << "catalog texts without a name";
}

}  // namespace
}  // namespace zrc
