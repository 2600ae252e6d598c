// Agreement context: choice of text object and locale, agreement file checks, text loading.
#include "agreement_context.h"

#include <gtest/gtest.h>

#include "language_table.h"
#include "test_files.h"

using namespace tarvik_test;

namespace {
// Locale of the process for one test, restored afterwards.
class DefaultLocale {
public:
    // The old default is copied in the initializer, before the body replaces it.
    explicit DefaultLocale(const char* name) : saved_(icu::Locale::getDefault()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), status);
    }
    // Also runs when a failed ASSERT leaves the test early, so later tests don't inherit the
    // locale.
    ~DefaultLocale() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(saved_, status);
    }

private:
    icu::Locale saved_;
};

std::string languageName(const Resource& r) {
    std::string out;
    return resourceText(r.getLanguageName()).toUTF8String(out);
}
}  // namespace

// Codes match by prefix and by case: "csb" gives "cs", "EN" gives nothing. "zh_TWx" must give
// "zh_TW", so the longer code has to win over "zh". With true as second argument, an unmatched
// language yields the English object instead of null.
TEST(TarvikCreateResource, PrefixTable) {
    struct Case {
        const char* language;
        const char* code;  // nullptr: none
    } cases[] = {
        {"cs", "cs"},    {"en", "en"},    {"fr", "fr"},       {"de", "de"},        {"it", "it"},
        {"ja", "ja"},    {"ko", "ko"},    {"pl", "pl"},       {"pt", "pt"},        {"es", "es"},
        {"tr", "tr"},    {"zh", "zh"},    {"zh_TW", "zh_TW"}, {"zh_TWx", "zh_TW"}, {"csb", "cs"},
        {"zh_CN", "zh"}, {"da", nullptr}, {"", nullptr},      {"EN", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        std::unique_ptr<Resource> made = AgreementContext::createResource(c.language, false);
        if (c.code == nullptr) {
            EXPECT_EQ(made, nullptr);
            std::unique_ptr<Resource> fallback = AgreementContext::createResource(c.language, true);
            ASSERT_NE(fallback, nullptr);
            EXPECT_STREQ(fallback->getLanguageCode(), "en");
        } else {
            ASSERT_NE(made, nullptr);
            EXPECT_STREQ(made->getLanguageCode(), c.code);
        }
    }
}

TEST(TarvikResourceText, UnescapesAndCutsAtZero) {
    std::string out;
    // The doubled backslashes leave the escapes as plain text for resourceText to decode. The
    // expected literal is split because "\x8c" followed by "e" would be read as one longer hex
    // escape.
    EXPECT_EQ(resourceText(icu::UnicodeString(u"\\u010ce\\u0161tina")).toUTF8String(out), "\xc4\x8c"
                                                                                          "e\xc5\xa1tina");
    EXPECT_EQ(resourceText(icu::UnicodeString(u"ab\\u0000cd")), icu::UnicodeString(u"ab"));
    EXPECT_EQ(languageName(*AgreementContext::createResource("ja", false)), "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e");
}

// The directory stays empty, so building a context needs no agreement files. Text and locale can
// differ: "csb_PL" shows the "cs" text but keeps language "csb", whereas "da_DK", which has no
// text, turns both to "en". "zh_TW" starts with the plain "zh" text.
TEST(TarvikContext, LanguageFromTheDefaultLocale) {
    TempDir dir;
    struct Case {
        const char* locale;
        const char* code;
        const char* language;
    } cases[] = {
        {"de_DE", "de", "de"},       {"zh_TW", "zh", "zh"},   {"da_DK", "en", "en"},
        {"en_US_POSIX", "en", "en"}, {"csb_PL", "cs", "csb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // Must come before the context, whose constructor picks the language from the default
        // locale.
        DefaultLocale scoped(c.locale);
        AgreementContext context(dir.path(), dir / "status");
        EXPECT_STREQ(context.getResource().getLanguageCode(), c.code);
        EXPECT_STREQ(context.getLocale().getLanguage(), c.language);
    }
}

TEST(TarvikContext, SetLocaleNeedsTheAgreementFileOfTheChosenText) {
    TempDir dir;
    DefaultLocale scoped("en_US");
    writeUtf16(dir / "LA_en", u"en");
    writeUtf16(dir / "LA_cs", u"cs");
    AgreementContext context(dir.path(), dir / "status");
    // A refused change leaves the earlier choice in place, as the next check shows.
    EXPECT_FALSE(context.setLocale(icu::Locale("de_DE")));  // no LA_de
    EXPECT_STREQ(context.getResource().getLanguageCode(), "en");
    // Unlike construction, setLocale doesn't fall back to English, although LA_en is there.
    EXPECT_FALSE(context.setLocale(icu::Locale("da")));  // no text object
    EXPECT_STREQ(context.getLocale().getLanguage(), "en");
    EXPECT_TRUE(context.setLocale(icu::Locale("csb_PL")));
    EXPECT_STREQ(context.getResource().getLanguageCode(), "cs");
    EXPECT_TRUE(context.setLocale(icu::Locale::getEnglish()));
    EXPECT_TRUE(context.setLocale(icu::Locale("csb_PL")));  // and back
    EXPECT_STREQ(context.getResource().getLanguageCode(), "cs");
}

TEST(TarvikContext, CheckLicenseFilesNeedsAllThirteen) {
    TempDir dir;
    writeAgreements(dir.path(), u"Agreement");
    AgreementContext context(dir.path(), dir / "status");
    EXPECT_TRUE(context.checkLicenseFiles());
    // One file fewer of the thirteen is enough to fail.
    std::filesystem::remove(dir / "LA_zh_TW");
    // Capturing starts after the successful check, so the comparison covers just the failing
    // call's output.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(context.checkLicenseFiles());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: License agreement file missing. Aborted.\n");
}

TEST(TarvikContext, LoadsAgreementThenInformationAndCutsAtZero) {
    TempDir dir;
    DefaultLocale scoped("en_US");
    AgreementContext context(dir.path(), dir / "status");
    icu::UnicodeString text;
    EXPECT_FALSE(context.loadLicenseText(text));

    // The byte order mark must not show up in the loaded text.
    writeUtf16(dir / "LA_en", u"Terms.\n", Utf16Form::littleEndianMark);
    ASSERT_TRUE(context.loadLicenseText(text));
    EXPECT_EQ(text, icu::UnicodeString(u"Terms.\n"));

    // The two files differ in byte order, so each has to be decoded on its own. The information
    // follows the agreement without a separator; the line break comes from LA_en.
    writeUtf16(dir / "LI_en", u"Info\u00e9", Utf16Form::bigEndianNoMark);
    // The same string is passed again: a load replaces its content, otherwise "Terms." would
    // appear twice.
    ASSERT_TRUE(context.loadLicenseText(text));
    EXPECT_EQ(text, icu::UnicodeString(u"Terms.\nInfo\u00e9"));

    // The explicit length of 8 keeps the zero and "here", which a plain literal would lose. LI_en
    // still exists, so the cut at the zero drops the information text too.
    writeUtf16(dir / "LA_en", std::u16string(u"Cut\0here", 8));
    ASSERT_TRUE(context.loadLicenseText(text));
    EXPECT_EQ(text, icu::UnicodeString(u"Cut"));
}

// The file name carries no language code, so no locale is set here. The context is built before
// the file is written and still finds it, so existence is looked up at each call.
TEST(TarvikContext, LoadsAdditionalTerms) {
    TempDir dir;
    AgreementContext context(dir.path(), dir / "status");
    icu::UnicodeString text;
    EXPECT_FALSE(context.nonVelmorLicenseExists());
    EXPECT_FALSE(context.loadNonVelmorText(text));
    writeUtf16(dir / "non_velmor_license", u"Extra terms");
    EXPECT_TRUE(context.nonVelmorLicenseExists());
    ASSERT_TRUE(context.loadNonVelmorText(text));
    EXPECT_EQ(text, icu::UnicodeString(u"Extra terms"));
}
