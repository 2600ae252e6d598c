// The thirteen built-in languages of the presenter, one text class each (texts in resource_<code>.cpp,
// generated from translations/<code>.txt).
#pragma once

#include "resource.h"

// Every language class overrides all 23 slots and holds no data.
#define TARVIK_RESOURCE_OVERRIDES                                                                                      \
    const char* getLanguageCode() const override;                                                                      \
    icu::UnicodeString getNumberText1() const override;                                                                \
    icu::UnicodeString getTitle() const override;                                                                      \
    icu::UnicodeString getIntroText() const override;                                                                  \
    icu::UnicodeString getAcceptLabel() const override;                                                                \
    icu::UnicodeString getDeclineLabel() const override;                                                               \
    icu::UnicodeString getPrintLabel() const override;                                                                 \
    icu::UnicodeString getYesLabel() const override;                                                                   \
    icu::UnicodeString getNoLabel() const override;                                                                    \
    icu::UnicodeString getDeclineNotice() const override;                                                              \
    icu::UnicodeString getDeclineQuestion() const override;                                                            \
    icu::UnicodeString getLanguageMenu() const override;                                                               \
    icu::UnicodeString getLanguagePrompt() const override;                                                             \
    icu::UnicodeString getMenuTitle() const override;                                                                  \
    icu::UnicodeString getDisplayPrompt() const override;                                                              \
    icu::UnicodeString getContinuePrompt() const override;                                                             \
    icu::UnicodeString getConfirmDeclinePrompt() const override;                                                       \
    icu::UnicodeString getAcceptPrompt() const override;                                                               \
    icu::UnicodeString getNumberText2() const override;                                                                \
    icu::UnicodeString getNumberText3() const override;                                                                \
    icu::UnicodeString getPrinterError() const override;                                                               \
    icu::UnicodeString getLanguageName() const override;                                                               \
    icu::UnicodeString getNonVelmorTermsLabel() const override;

// Gives each language a concrete class with the same overrides, written once in the macro so that
// the classes cannot drift apart. A slot added to Resource has to be added to the macro too;
// otherwise the classes stay abstract and the make_unique calls that build them no longer compile.
// Callers then work with the objects through the Resource interface alone.
class Resource_cs final : public Resource {
public:
    // The expansion brings its own last semicolon, which is why none follows here.
    TARVIK_RESOURCE_OVERRIDES
};
// Serves regional forms as well: "de_CH" begins with "de" and selects it.
class Resource_de final : public Resource {
public:
    TARVIK_RESOURCE_OVERRIDES
};
// Also the yardstick of the tests: translated slots of the other classes must differ from it.
class Resource_en final : public Resource {
public:
    TARVIK_RESOURCE_OVERRIDES
};
// Its slot 8 is the same word as in English, one of the two exceptions the tests allow.
class Resource_es final : public Resource {
public:
    TARVIK_RESOURCE_OVERRIDES
};
class Resource_fr final : public Resource {
public:
    TARVIK_RESOURCE_OVERRIDES
};
// Shares its slot 8 with English, as Resource_es does.
class Resource_it final : public Resource {
public:
    TARVIK_RESOURCE_OVERRIDES
};
// Slot 11 holds the twelve-entry English menu, and slots 12 and 13 are English with it. The number
// texts are 12, 18 and 16, where the classes with a nine-entry menu have 10, 10 and 16.
class Resource_ja final : public Resource {
public:
    TARVIK_RESOURCE_OVERRIDES
};
// Has the same English menu group and number texts as Resource_ja.
class Resource_ko final : public Resource {
public:
    TARVIK_RESOURCE_OVERRIDES
};
// Its own name is entry 6 of its nine-entry menu.
class Resource_pl final : public Resource {
public:
    TARVIK_RESOURCE_OVERRIDES
};
// "pt_BR" selects this class too, as there is no separate row for it.
class Resource_pt final : public Resource {
public:
    TARVIK_RESOURCE_OVERRIDES
};
// Its own name is entry 9, the last of its menu.
class Resource_tr final : public Resource {
public:
    TARVIK_RESOURCE_OVERRIDES
};
// Takes every string that begins with "zh" but not with "zh_TW", for example "zh_CN" or "zh_HK".
class Resource_zh final : public Resource {
public:
    TARVIK_RESOURCE_OVERRIDES
};
// Needs the underscore and the capitals: "zh-TW" or "zh_tw" falls to Resource_zh instead.
class Resource_zh_TW final : public Resource {
public:
    TARVIK_RESOURCE_OVERRIDES
};

#undef TARVIK_RESOURCE_OVERRIDES
