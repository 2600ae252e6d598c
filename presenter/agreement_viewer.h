// The interactive viewer: pages of the agreement, the prompts and the user's answers.
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "agreement_context.h"
#include "line_breaking.h"
#include "screen_geometry.h"

class AgreementViewer {
public:
    explicit AgreementViewer(AgreementContext* context);

    int run();
    // One answer into `answer`; false at end of input or on a read error.
    bool readInput(std::string& answer);
    bool toggleLanguage();
    icu::UnicodeString buildContinuePrompt();
    bool showNonVelmorTerms();
    bool printLicense();
    // Lines of `text` in the shown language; null, with a debug message naming `what`, on failure.
    std::unique_ptr<Lines> breakText(const icu::UnicodeString& text, int32_t width, const char* what) const;

private:
    enum class Confirmation { accepted, declined, backToPage };

    Confirmation confirmDecline(const Lines& confirmation);

    AgreementContext* context;
    bool hasAlternate = false;
    icu::Locale runLocale;
    icu::Locale englishLocale;
    const icu::Locale* currentLocale;
    std::ofstream cmdlog;
    bool cmdlogOpen = false;
    bool inputEnded = false;
    ScreenGeometry screen;
};

int runViewer(AgreementContext* context);
