// Checks the thirteen language classes: the fixed slots, the stored form, the structure the viewer
// relies on, that every translation is complete, and that each class matches its UTF-8 source.
#include "resources/resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Slot = icu::UnicodeString (Resource::*)() const;

// Ties a slot number to its getter, so that a test can loop over the texts and still name the
// failing one.
struct SlotEntry {
    int number;
    const char* name;
    Slot get;
};

// Slots 1 to 22 in slot order.
const SlotEntry kSlots[] = {
    {1, "getNumberText1", &Resource::getNumberText1},
    {2, "getTitle", &Resource::getTitle},
    {3, "getIntroText", &Resource::getIntroText},
    {4, "getAcceptLabel", &Resource::getAcceptLabel},
    {5, "getDeclineLabel", &Resource::getDeclineLabel},
    {6, "getPrintLabel", &Resource::getPrintLabel},
    {7, "getYesLabel", &Resource::getYesLabel},
    {8, "getNoLabel", &Resource::getNoLabel},
    {9, "getDeclineNotice", &Resource::getDeclineNotice},
    {10, "getDeclineQuestion", &Resource::getDeclineQuestion},
    {11, "getLanguageMenu", &Resource::getLanguageMenu},
    {12, "getLanguagePrompt", &Resource::getLanguagePrompt},
    {13, "getMenuTitle", &Resource::getMenuTitle},
    {14, "getDisplayPrompt", &Resource::getDisplayPrompt},
    {15, "getContinuePrompt", &Resource::getContinuePrompt},
    {16, "getConfirmDeclinePrompt", &Resource::getConfirmDeclinePrompt},
    {17, "getAcceptPrompt", &Resource::getAcceptPrompt},
    {18, "getNumberText2", &Resource::getNumberText2},
    {19, "getNumberText3", &Resource::getNumberText3},
    {20, "getPrinterError", &Resource::getPrinterError},
    {21, "getLanguageName", &Resource::getLanguageName},
    {22, "getNonVelmorTermsLabel", &Resource::getNonVelmorTermsLabel},
};

// The two shapes of slot 11: a title with nine entries in the class's own language, or the shared
// English menu of twelve.
enum class Menu { OwnNine, EnglishTwelve };

// The expected values of one class. Each LanguageTest case runs once per row, so a new language
// needs a row here to be tested at all.
struct LanguageRow {
    const char* code;
    std::unique_ptr<Resource> (*make)();
    const char* nameStored;    // slot 21 as stored
    const char* nameShown;     // slot 21 after unescape, UTF-8
    const char* number1;       // slot 1
    const char* number2;       // slot 18
    const char* number3;       // slot 19
    const char* continueEnd;   // the last two code units of slot 15, UTF-8
    const char* continueKept;  // what closes slot 15 once they are removed
    Menu menu;                 // slot 11, and with it whether slots 12 and 13 are English
};

// Lets a row build its class on demand, so that every test works on an object of its own.
template <class T>
std::unique_ptr<Resource> make() {
    return std::make_unique<T>();
}

constexpr Menu kOwn = Menu::OwnNine;
constexpr Menu kEn12 = Menu::EnglishTwelve;

// clang-format off
const LanguageRow kLanguages[] = {
    {"cs",    make<Resource_cs>,    "\\u010ce\\u0161tina",          "Čeština",   "10", "10", "16", ".\n",  "u",  kOwn},
    {"de",    make<Resource_de>,    "Deutsch",                      "Deutsch",   "10", "10", "16", ".\n",  "n",  kOwn},
    {"en",    make<Resource_en>,    "English",                      "English",   "10", "10", "16", ".\n",  "n",  kOwn},
    {"es",    make<Resource_es>,    "Espa\\u00f1ol",                "Español",   "10", "10", "16", ".\n",  "r",  kOwn},
    {"fr",    make<Resource_fr>,    "Fran\\u00e7ais",               "Français",  "10", "10", "16", ".\n",  "t",  kOwn},
    {"it",    make<Resource_it>,    "Italiano",                     "Italiano",  "10", "10", "16", ".\n",  "e",  kOwn},
    {"ja",    make<Resource_ja>,    "\\u65e5\\u672c\\u8a9e",        "日本語",    "12", "18", "16", "」\n", "。", kEn12},
    {"ko",    make<Resource_ko>,    "\\ud55c\\uad6d\\uc5b4",        "한국어",    "12", "18", "16", ".\n",  "오", kEn12},
    {"pl",    make<Resource_pl>,    "Polski",                       "Polski",    "10", "10", "16", ".\n",  "u",  kOwn},
    {"pt",    make<Resource_pt>,    "Portugu\\u00eas",              "Português", "10", "10", "16", ".\n",  "r",  kOwn},
    {"tr",    make<Resource_tr>,    "T\\u00fcrk\\u00e7e",           "Türkçe",    "10", "10", "16", ".\n",  "n",  kOwn},
    {"zh",    make<Resource_zh>,    "\\u7b80\\u4f53\\u4e2d\\u6587", "简体中文",  "12", "18", "16", "。\n", "幕", kEn12},
    {"zh_TW", make<Resource_zh_TW>, "\\u7e41\\u9ad4\\u4e2d\\u6587", "繁體中文",  "12", "18", "16", "。\n", "面", kEn12},
};
// clang-format on

const char kEnglishTwelveMenu[] =
    "Software Licensing Agreement\n1. English\n2. Danish\n3. Dutch\n4. Finnish\n5. French\n"
    "6. German\n7. Italian\n8. Norwegian\n9. Portuguese\n10. Russian\n11. Spanish\n12. Swedish\n";

// Slots whose translation is rightly the same word as the English one.
const std::set<std::pair<std::string, int>> kSameAsEnglish = {
    {"es", 8},  // "No"
    {"it", 8},  // "No"
};

// toUTF8String appends to its target, which therefore has to start out empty.
std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// What the callers do with a slot: expand the escapes, then cut at the first zero unit.
icu::UnicodeString shown(const icu::UnicodeString& stored) {
    icu::UnicodeString text = stored.unescape();
    int32_t zero = text.indexOf(char16_t(0));
    return zero < 0 ? text : text.tempSubString(0, zero);
}

// Drops the newlines and gives no empty line for a closing one: "a\nb\n" and "a\nb" both give "a"
// and "b". Empty lines in the middle are kept.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// The UTF-8 source of a language: slot number -> text, read with a parser of its own.
std::map<int, std::string> readSource(const std::string& code) {
    // A file that cannot be opened yields no lines, so the map comes back empty and the caller's
    // size check reports it.
    std::ifstream in(std::string(TRANSLATIONS_DIR) + "/" + code + ".txt");
    std::map<int, std::string> slots;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // The first match of the pattern opens the text and the last quote of the line closes it,
        // so quotes inside the text need no special care here.
        auto eq = line.find(" = \"");
        auto last = line.rfind('"');
        // The opening quote is at eq + 3, so a last quote there means that the text is never
        // closed, and the line is skipped.
        if (eq == std::string::npos || last <= eq + 3) continue;
        // In 4 = "Yes" the pattern starts at 1 and the last quote is at 8: the text starts at 5
        // and has 8 - 1 - 4 = 3 characters.
        std::string raw = line.substr(eq + 4, last - eq - 4), text;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 1 < raw.size()) {
                // A backslash before n gives a newline; before any other character it just drops
                // out, so an escaped quote or backslash stands for itself.
                text += raw[i + 1] == 'n' ? '\n' : raw[i + 1];
                // Passes the character already used, so that the second backslash of a pair does
                // not start another escape.
                ++i;
            } else {
                text += raw[i];
            }
        }
        // The digits before the first space are the key. A number that occurs twice keeps its
        // later text, and stoi throws on a line that does not begin with a number.
        slots[std::stoi(line.substr(0, line.find(' ')))] = text;
    }
    return slots;
}

// GoogleTest finds this by argument-dependent lookup and names the row in its messages; without it
// the parameter would be shown as raw bytes.
void PrintTo(const LanguageRow& row, std::ostream* os) { *os << "Resource_" << row.code; }

// GoogleTest makes a new fixture for every test and row, so no test sees objects another one used.
class LanguageTest : public ::testing::TestWithParam<LanguageRow> {
protected:
    std::unique_ptr<Resource> resource = GetParam().make();
    std::unique_ptr<Resource> english = std::make_unique<Resource_en>();
};

// The language name is checked both as stored and as shown: a name stored without escapes could
// look right on screen and still break the ASCII rule.
TEST_P(LanguageTest, FixedSlotsAreAsTabled) {
    const LanguageRow& row = GetParam();
    EXPECT_STREQ(resource->getLanguageCode(), row.code);
    EXPECT_EQ(utf8(resource->getLanguageName()), row.nameStored);
    EXPECT_EQ(utf8(shown(resource->getLanguageName())), row.nameShown);
    EXPECT_EQ(utf8(resource->getNumberText1()), row.number1);
    EXPECT_EQ(utf8(resource->getNumberText2()), row.number2);
    EXPECT_EQ(utf8(resource->getNumberText3()), row.number3);
}

TEST_P(LanguageTest, StoredTextsArePlainAsciiWithWellFormedEscapes) {
    for (const SlotEntry& slot : kSlots) {
        SCOPED_TRACE(slot.name);
        // The outer parentheses are needed because a call binds tighter than ->*. The pointer
        // names a function of Resource, but the call is virtual and reaches the override of the
        // language class.
        icu::UnicodeString stored = (resource.get()->*slot.get)();
        ASSERT_FALSE(stored.isEmpty());
        for (int32_t i = 0; i < stored.length(); ++i) {
            char16_t c = stored[i];
            ASSERT_TRUE((c >= 0x20 && c < 0x7f) || c == '\n') << "unit " << i << " is " << int(c);
            // Any other character is done after the range check above; only an escape needs a look
            // at what follows.
            if (c != '\\') continue;
            // A backslash only ever starts a six-character escape with lower-case hex digits.
            ASSERT_LE(i + 6, stored.length()) << "escape cut short at " << i;
            ASSERT_EQ(stored[i + 1], u'u') << "unit " << i;
            // The four hex digits sit at i + 2 to i + 5. The length check above has already made
            // sure that they exist.
            for (int32_t k = i + 2; k < i + 6; ++k) {
                char16_t h = stored[k];
                ASSERT_TRUE((h >= '0' && h <= '9') || (h >= 'a' && h <= 'f')) << "unit " << k;
            }
            // Five here and one from the loop pass the whole escape: one that starts at 10 is
            // followed by unit 16.
            i += 5;
        }
        icu::UnicodeString text = shown(stored);
        ASSERT_FALSE(text.isEmpty());
        // The shown text is cut at the first zero unit, so equal lengths prove that there was none
        // to cut.
        EXPECT_EQ(text.length(), stored.unescape().length()) << "holds a zero unit";
        for (int32_t i = 0; i < text.length(); ++i) {
            // A character above U+FFFF takes two units, and its lead must be followed by a trail.
            // The check itself steps over that trail, so the loop does not meet it again and call
            // it a lone one.
            if (U16_IS_LEAD(text[i]))
                ASSERT_TRUE(i + 1 < text.length() && U16_IS_TRAIL(text[++i])) << "unit " << i;
            else
                ASSERT_FALSE(U16_IS_TRAIL(text[i])) << "lone trail surrogate at " << i;
        }
    }
}

// Works on the shown form, because a closing mark stored as an escape takes six units there and
// only one after expansion.
TEST_P(LanguageTest, ContinuePromptEndsWithItsClosingMarkAndNewline) {
    const LanguageRow& row = GetParam();
    icu::UnicodeString prompt = shown(resource->getContinuePrompt());
    // Two units are removed below and one more is compared, so a shorter prompt could not be
    // checked.
    ASSERT_GE(prompt.length(), 3);
    EXPECT_EQ(utf8(prompt.tempSubString(prompt.length() - 2)), row.continueEnd);
    // The viewer removes the two last units and appends its own entries behind what is left.
    icu::UnicodeString kept = prompt.tempSubString(0, prompt.length() - 2);
    // For Japanese the last two units are the closing bracket and the newline, and the ideographic
    // full stop remains. One unit is enough, as each expected character fits in one.
    EXPECT_EQ(utf8(kept.tempSubString(kept.length() - 1)), row.continueKept);
    EXPECT_EQ(kept.indexOf(u'\n'), -1) << "one paragraph, so the appended entries follow the text";
}

// Translators may change the words around the answers but not the digits or their straight quotes.
TEST_P(LanguageTest, PromptsKeepTheAnswersInAsciiQuotes) {
    struct Expect {
        Slot get;
        const char* name;
        std::vector<const char*> answers;
    };
    const Expect expectations[] = {
        {&Resource::getContinuePrompt, "getContinuePrompt", {"\"1\"", "\"2\"", "\"99\""}},
        {&Resource::getConfirmDeclinePrompt, "getConfirmDeclinePrompt", {"\"2\"", "\"1\""}},
        {&Resource::getAcceptPrompt, "getAcceptPrompt", {"\"1\"", "\"2\""}},
    };
    for (const Expect& e : expectations) {
        // In UTF-8 the quotes and digits are single bytes that never occur inside another
        // character, so a plain byte search is exact. Typographic quotes do not match.
        std::string text = utf8(shown((resource.get()->*e.get)()));
        for (const char* answer : e.answers)
            EXPECT_NE(text.find(answer), std::string::npos) << e.name << " lacks " << answer;
        EXPECT_EQ(text.back(), '\n') << e.name;
    }
    // The name has to stay in Latin letters in these two slots, whatever the script of the
    // language.
    for (Slot get : {&Resource::getDeclineNotice, &Resource::getNonVelmorTermsLabel})
        EXPECT_NE(utf8(shown((resource.get()->*get)())).find("Velmor"), std::string::npos);
}

// A class with the English menu is compared with it as a whole and is then done. The others are
// taken apart line by line: a title equal to slot 13, then entries numbered 1 to 9.
TEST_P(LanguageTest, LanguageMenuHasTheStructureOfItsGroup) {
    const LanguageRow& row = GetParam();
    std::string menu = utf8(shown(resource->getLanguageMenu()));
    if (row.menu == Menu::EnglishTwelve) {
        EXPECT_EQ(menu, kEnglishTwelveMenu);
        // Compared as stored, which is stricter than comparing what is shown.
        EXPECT_EQ(resource->getLanguagePrompt(), english->getLanguagePrompt());
        EXPECT_EQ(resource->getMenuTitle(), english->getMenuTitle());
        return;
    }
    ASSERT_EQ(menu.back(), '\n');
    std::vector<std::string> lines = splitLines(menu);
    // The title and nine entries make ten lines. This has to stop the test on failure, because the
    // code below reads lines[0] to lines[9].
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], utf8(shown(resource->getMenuTitle())));
    // Czech, English, French, German, Italian, Polish, Portuguese, Spanish, Turkish, each named in
    // this class's language, so the class's own entry is its own language name.
    static const std::map<std::string, int> ownEntry = {{"cs", 1}, {"en", 2}, {"fr", 3}, {"de", 4}, {"it", 5},
                                                        {"pl", 6}, {"pt", 7}, {"es", 8}, {"tr", 9}};
    // Since the title takes index 0, n is both the index of a line and the number printed on it.
    for (int n = 1; n <= 9; ++n) {
        const std::string& line = lines[n];
        std::string prefix = std::to_string(n) + ". ";
        ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
        // Something has to follow the number, so a bare "3. " fails.
        ASSERT_GT(line.size(), prefix.size()) << line;
        // at() throws for a code that is not in the map, so a further language with a nine-entry
        // menu needs an entry there.
        if (n == ownEntry.at(row.code)) {
            EXPECT_EQ(line.substr(prefix.size()), row.nameShown);
        }
    }
    std::set<std::string> distinct(lines.begin() + 1, lines.end());
    EXPECT_EQ(distinct.size(), 9u);
}

// Finds texts that were left in English. Slots that may rightly be equal are passed over first.
TEST_P(LanguageTest, EveryTranslatedSlotDiffersFromEnglish) {
    const LanguageRow& row = GetParam();
    // Compared with itself, English would fail in each slot that is not passed over.
    if (std::string(row.code) == "en") return;  // the reference itself
    for (const SlotEntry& slot : kSlots) {
        // Slots 1, 18 and 19 hold numbers that several languages share with English, and slot 21
        // has its exact value checked in the table test.
        bool fixed = slot.number == 1 || slot.number == 18 || slot.number == 19 || slot.number == 21;
        // The exemption for slots 11 to 13 depends on the menu group, so a nine-entry class must
        // still translate them.
        bool englishByDesign = row.menu == Menu::EnglishTwelve && slot.number >= 11 && slot.number <= 13;
        if (fixed || englishByDesign || kSameAsEnglish.count({row.code, slot.number})) continue;
        EXPECT_NE((resource.get()->*slot.get)(), (english.get()->*slot.get)())
            << "slot " << slot.number << " " << slot.name << " is still English";
    }
}

// Compares each class with its translation file by way of readSource, so a text changed on one
// side only is noticed.
TEST_P(LanguageTest, ExpandsToItsUtf8Source) {
    const LanguageRow& row = GetParam();
    std::map<int, std::string> source = readSource(row.code);
    // Slots 1 to 22 and the language code in slot 0 make 23. An unreadable file gives 0 and stops
    // here, before the lookups below would add empty entries.
    ASSERT_EQ(source.size(), 23u) << "cannot read the source of " << row.code;
    EXPECT_EQ(source[0], resource->getLanguageCode());
    for (const SlotEntry& slot : kSlots)
        EXPECT_EQ(utf8(shown((resource.get()->*slot.get)())), source[slot.number])
            << "slot " << slot.number << " " << slot.name;
}

// The code becomes the end of each test's name. GoogleTest accepts only letters, digits and
// underscores there and wants the names unique, which codes such as zh_TW satisfy.
INSTANTIATE_TEST_SUITE_P(tarvik, LanguageTest, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) { return std::string(info.param.code); });

TEST(tarvik_SameAsEnglish, ListsOnlySlotsThatReallyMatch) {
    // A stale exception would hide an untranslated slot.
    for (const auto& [code, number] : kSameAsEnglish) {
        for (const LanguageRow& row : kLanguages) {
            // The code from the set is a std::string, so this compares characters and not
            // addresses.
            if (code != row.code) continue;
            std::unique_ptr<Resource> r = row.make();
            Resource_en en;
            // The table starts with slot 1, so slot 8 is found at kSlots[7]. This holds only while
            // the rows stay in slot order without gaps.
            EXPECT_EQ((r.get()->*kSlots[number - 1].get)(), (en.*kSlots[number - 1].get)()) << code;
        }
    }
}

// Deletes each object through a Resource pointer, as its owners do. That is defined only because
// the base has a virtual destructor.
TEST(tarvik_ResourceOwnership, DeletesThroughTheInterface) {
    for (const LanguageRow& row : kLanguages) {
        // release() hands over ownership, so the temporary unique_ptr frees nothing and the delete
        // below is the only one.
        Resource* r = row.make().release();
        EXPECT_STREQ(r->getLanguageCode(), row.code);
        delete r;
    }
}

}  // namespace
