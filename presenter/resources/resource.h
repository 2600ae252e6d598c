// The per-language text interface of the presenter: every text of the dialogue except the
// agreement itself, one object per language, owned and replaced by the agreement context.
#pragma once

#include <unicode/unistr.h>

// Slot order matters: the operations are declared in the order of their slot numbers.
// Slots 1 to 22 return the stored text converted with the default converter; the stored text
// keeps its \uXXXX escapes, which the caller expands (ICU unescape) before use.
class Resource {
public:
    virtual const char* getLanguageCode() const = 0;                 // 0
    virtual icu::UnicodeString getNumberText1() const = 0;           // 1
    virtual icu::UnicodeString getTitle() const = 0;                 // 2
    virtual icu::UnicodeString getIntroText() const = 0;             // 3
    virtual icu::UnicodeString getAcceptLabel() const = 0;           // 4
    virtual icu::UnicodeString getDeclineLabel() const = 0;          // 5
    virtual icu::UnicodeString getPrintLabel() const = 0;            // 6
    virtual icu::UnicodeString getYesLabel() const = 0;              // 7
    virtual icu::UnicodeString getNoLabel() const = 0;               // 8
    virtual icu::UnicodeString getDeclineNotice() const = 0;         // 9
    virtual icu::UnicodeString getDeclineQuestion() const = 0;       // 10
    virtual icu::UnicodeString getLanguageMenu() const = 0;          // 11
    virtual icu::UnicodeString getLanguagePrompt() const = 0;        // 12
    virtual icu::UnicodeString getMenuTitle() const = 0;             // 13
    virtual icu::UnicodeString getDisplayPrompt() const = 0;         // 14
    virtual icu::UnicodeString getContinuePrompt() const = 0;        // 15
    virtual icu::UnicodeString getConfirmDeclinePrompt() const = 0;  // 16
    virtual icu::UnicodeString getAcceptPrompt() const = 0;          // 17
    virtual icu::UnicodeString getNumberText2() const = 0;           // 18
    virtual icu::UnicodeString getNumberText3() const = 0;           // 19
    virtual icu::UnicodeString getPrinterError() const = 0;          // 20
    virtual icu::UnicodeString getLanguageName() const = 0;          // 21
    virtual icu::UnicodeString getNonVelmorTermsLabel() const = 0;   // 22

    // Owners delete through a Resource pointer; declared last so the slots above keep their order.
    virtual ~Resource() = default;
};
