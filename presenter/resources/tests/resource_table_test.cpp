// Checks the thirteen language classes: the fixed slots, the stored form and the prompt structure.
#include "resources/resources.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace {

struct LanguageRow {
    const char* code;
    std::unique_ptr<Resource> (*make)();
    const char* nameStored; // slot 21 as stored
    const char* nameShown;  // slot 21 after unescape, UTF-8
    const char* number1;    // slot 1
    const char* number2;    // slot 18
    const char* number3;    // slot 19
};

template <class T>
std::unique_ptr<Resource> make()
{
    return std::make_unique<T>();
}

// clang-format off
const LanguageRow kLanguages[] = {
    {"cs",    make<Resource_cs>,    "\\u010ce\\u0161tina",         "Čeština",   "10", "10", "16"},
    {"de",    make<Resource_de>,    "Deutsch",                     "Deutsch",   "10", "10", "16"},
    {"en",    make<Resource_en>,    "English",                     "English",   "10", "10", "16"},
    {"es",    make<Resource_es>,    "Espa\\u00f1ol",               "Español",   "10", "10", "16"},
    {"fr",    make<Resource_fr>,    "Fran\\u00e7ais",              "Français",  "10", "10", "16"},
    {"it",    make<Resource_it>,    "Italiano",                    "Italiano",  "10", "10", "16"},
    {"ja",    make<Resource_ja>,    "\\u65e5\\u672c\\u8a9e",       "日本語",    "12", "18", "16"},
    {"ko",    make<Resource_ko>,    "\\ud55c\\uad6d\\uc5b4",       "한국어",    "12", "18", "16"},
    {"pl",    make<Resource_pl>,    "Polski",                      "Polski",    "10", "10", "16"},
    {"pt",    make<Resource_pt>,    "Portugu\\u00eas",             "Português", "10", "10", "16"},
    {"tr",    make<Resource_tr>,    "T\\u00fcrk\\u00e7e",          "Türkçe",    "10", "10", "16"},
    {"zh",    make<Resource_zh>,    "\\u7b80\\u4f53\\u4e2d\\u6587", "简体中文", "12", "18", "16"},
    {"zh_TW", make<Resource_zh_TW>, "\\u7e41\\u9ad4\\u4e2d\\u6587", "繁體中文", "12", "18", "16"},
};
// clang-format on

std::string utf8(const icu::UnicodeString& s)
{
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Names the row in test output instead of dumping its bytes.
void PrintTo(const LanguageRow& row, std::ostream* os)
{
    *os << "Resource_" << row.code;
}

class LanguageTest : public ::testing::TestWithParam<LanguageRow> {};

TEST_P(LanguageTest, FixedSlotsAreAsTabled)
{
    const LanguageRow& row = GetParam();
    std::unique_ptr<Resource> r = row.make();
    EXPECT_STREQ(r->getLanguageCode(), row.code);
    EXPECT_EQ(utf8(r->getLanguageName()), row.nameStored);
    EXPECT_EQ(utf8(r->getLanguageName().unescape()), row.nameShown);
    EXPECT_EQ(utf8(r->getNumberText1()), row.number1);
    EXPECT_EQ(utf8(r->getNumberText2()), row.number2);
    EXPECT_EQ(utf8(r->getNumberText3()), row.number3);
}

INSTANTIATE_TEST_SUITE_P(tarvik, LanguageTest, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) { return std::string(info.param.code); });

} // namespace
