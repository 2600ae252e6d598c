// The interactive viewer: paging, the continue/accept prompts, decline confirmation,
// language switch and the additional-terms pager.
#include "agreement_viewer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "console.h"
#include "debug_log.h"
#include "language_table.h"
#include "run_settings.h"

namespace {
constexpr size_t answerMaxChars = 79;
constexpr const char* inputEcho = "[INPUT] ==> ";
constexpr const char* morePrompt = "-- More, \"q\" to quit --";

// The answers of the page prompt, by their leading number.
enum Answer : long { accept = 1, decline = 2, print = 3, nonVelmorTerms = 4, switchLanguage = 5, back = 99 };

// The leading decimal number of an answer as atoi reads it, 0 without one; out-of-range
// numbers match no answer.
long leadingNumber(const std::string& answer) {
    errno = 0;
    long value = std::strtol(answer.c_str(), nullptr, 10);
    return errno == ERANGE ? LONG_MIN : value;
}

void writeLines(const Lines& lines) {
    for (const icu::UnicodeString& line : lines) writeText(line);
}

// A page is never smaller than one line, however small the screen, so that every answer moves on.
size_t atLeastOne(long long rows) { return rows < 1 ? 1 : static_cast<size_t>(rows); }

// Rows of an agreement page: the screen less the reserve and the longer of the two prompts that
// can follow the page, so that each page has the same size ("99" goes back exactly one) and fits
// above either prompt.
size_t agreementPageSize(const ScreenGeometry& screen, const Lines& acceptPrompt, const Lines& continuePrompt) {
    const size_t promptRows = std::max(acceptPrompt.size(), continuePrompt.size());
    return atLeastOne(static_cast<long long>(screen.rows) - static_cast<long long>(promptRows) - screen.reserve);
}

// The blank rows between a page and the prompt shown below it: the reserve less the row the cursor
// waits on, or fewer where the prompt leaves no room for them, so that the page stays in sight.
// Each prompt line takes one row: lines are broken at the screen's width.
std::string rowsAbovePrompt(const ScreenGeometry& screen, size_t pageSize, const Lines& prompt) {
    const long long room = static_cast<long long>(screen.rows) - 1 - static_cast<long long>(pageSize) -
                           static_cast<long long>(prompt.size());
    return std::string(static_cast<size_t>(std::clamp(room, 0LL, screen.reserve - 1LL)), '\n');
}

// Writes the lines of the page that starts at `top`; returns how many there were.
size_t writePageLines(const Lines& lines, size_t top, size_t pageSize) {
    size_t count = top < lines.size() ? std::min(pageSize, lines.size() - top) : 0;
    for (size_t i = top; i < top + count; ++i) writeText(lines[i]);
    return count;
}

// Blank lines that bring a page holding `used` lines to its full height.
void fillPage(size_t used, size_t pageSize) {
    for (; used < pageSize; ++used) writeText(std::string("\n"));
}
}  // namespace

AgreementViewer::AgreementViewer(AgreementContext* ctx)
    : context(ctx), runLocale(ctx->getLocale()), englishLocale(icu::Locale::getEnglish()), currentLocale(&runLocale) {
    hasAlternate = std::string(runLocale.getLanguage()) != englishLocale.getLanguage();
    const std::string& cmdlogPath = runSettings().cmdlogPath;
    if (!cmdlogPath.empty()) {
        cmdlog.open(cmdlogPath, std::ios::out | std::ios::trunc);
        cmdlogOpen = cmdlog.good();
    }
    screen = measureScreen();
}

std::unique_ptr<Lines> AgreementViewer::breakText(const icu::UnicodeString& text, int32_t width,
                                                  const char* what) const {
    std::unique_ptr<Lines> lines = ::breakText(text, width, context->getLocale());
    if (!lines) debug(std::string("Failed breakText for ") + what);
    return lines;
}

bool AgreementViewer::readInput(std::string& answer) {
    if (!readAnswerLine(answer, answerMaxChars)) {
        inputEnded = true;
        debug("End of input");
        return false;
    }
    debug(inputEcho + answer);
    if (runSettings().echoInput) writeText(inputEcho + answer + "\n");
    if (cmdlogOpen) cmdlog << answer << '\n' << std::flush;
    return true;
}

bool AgreementViewer::toggleLanguage() {
    if (!hasAlternate) return false;
    currentLocale = currentLocale != &runLocale ? &runLocale : &englishLocale;
    context->setLocale(*currentLocale);
    return true;
}

icu::UnicodeString AgreementViewer::buildContinuePrompt() {
    icu::UnicodeString prompt = resourceText(context->getResource().getContinuePrompt());
    prompt.truncate(std::max(0, prompt.length() - 2));  // its closing mark and newline
    prompt.append(u", \"3\" ").append(resourceText(context->getResource().getPrintLabel()));
    if (context->nonVelmorLicenseExists()) {
        prompt.append(u", \"4\" ").append(resourceText(context->getResource().getNonVelmorTermsLabel()));
    }
    if (hasAlternate) {
        toggleLanguage();
        prompt.append(u", \"5\" ").append(resourceText(context->getResource().getLanguageName()));
        toggleLanguage();
    }
    prompt.append(u".\n");
    return prompt;
}

AgreementViewer::Confirmation AgreementViewer::confirmDecline(const Lines& confirmation) {
    for (;;) {
        writeLines(confirmation);
        writeText(std::string("\n"));
        std::string answer;
        if (!readInput(answer)) return Confirmation::declined;  // end of input declines, as everywhere in the viewer
        if (answer == "2") {
            debug("License Rejected");
            return Confirmation::declined;
        }
        if (answer == "1") {
            debug("License Accepted");
            return Confirmation::accepted;
        }
        if (answer.empty()) {
            debug("Going back to the license");
            return Confirmation::backToPage;
        }
    }
}

int AgreementViewer::run() {
    for (;;) {  // once per language shown
        icu::UnicodeString text;
        if (!context->loadLicenseText(text)) {
            debug("Error getting license text");
            return result::agreementMissing;
        }
        std::unique_ptr<Lines> lines = breakText(text, screen.columns, "license text");
        if (!lines) return result::breakFailed;
        std::unique_ptr<Lines> acceptPrompt =
            breakText(resourceText(context->getResource().getAcceptPrompt()), screen.columns, "CLIACCMSG_KEY");
        if (!acceptPrompt) return result::breakFailed;
        std::unique_ptr<Lines> continuePrompt = breakText(buildContinuePrompt(), screen.columns, "CLICONTMSG_KEY");
        if (!continuePrompt) return result::breakFailed;
        std::unique_ptr<Lines> confirmation =
            breakText(resourceText(context->getResource().getConfirmDeclinePrompt()), screen.columns, "CLICFMMSG_KEY");
        if (!confirmation) return result::breakFailed;
        const size_t pageSize = agreementPageSize(screen, *acceptPrompt, *continuePrompt);
        size_t top = 0;
        size_t idx = 0;
        bool showNextPage = true;
        bool reload = false;
        while (!reload) {
            if (showNextPage) {
                size_t shown = writePageLines(*lines, top, pageSize);
                if (shown > 0) fillPage(shown, pageSize);  // past the end the prompt stands alone
                idx = top + shown;
            }
            showNextPage = true;
            const Lines& prompt = idx < lines->size() ? *continuePrompt : *acceptPrompt;
            writeText(rowsAbovePrompt(screen, pageSize, prompt));
            writeLines(prompt);
            std::string answer;
            if (!readInput(answer)) return result::declined;
            if (answer.empty()) {
                top = idx;
                continue;
            }
            switch (leadingNumber(answer)) {
            case accept: debug("License Accepted"); return result::accepted;
            case decline:
                switch (confirmDecline(*confirmation)) {
                case Confirmation::accepted: return result::accepted;
                case Confirmation::declined: return result::declined;
                case Confirmation::backToPage: break;
                }
                break;
            case print:
                if (!printLicense()) {
                    writeText(resourceText(context->getResource().getPrinterError()));
                    writeText(std::string("\n"));
                    debug("Error printing LA");
                }
                showNextPage = false;
                break;
            case nonVelmorTerms:
                showNextPage = showNonVelmorTerms();
                if (inputEnded) return result::declined;
                break;
            case switchLanguage:
                reload = toggleLanguage();
                showNextPage = false;
                break;
            case back: top = top < pageSize ? 0 : top - pageSize; break;
            default: showNextPage = false; break;
            }
        }
    }
}

bool AgreementViewer::showNonVelmorTerms() {
    icu::UnicodeString text;
    if (!context->loadNonVelmorText(text)) {
        debug("Error getting non-Velmor license text");
        return false;
    }
    std::unique_ptr<Lines> lines = breakText(text, screen.columns, "non-Velmor license text");
    if (!lines) return false;
    // The reserve keeps the two blank lines and the cursor line free; the "More" line needs one more.
    const size_t pageSize = atLeastOne(static_cast<long long>(screen.rows) - screen.reserve - 1);
    size_t next = 0;
    for (;;) {
        size_t shown = writePageLines(*lines, next, pageSize);
        fillPage(shown, pageSize);  // past the end: empty pages until the user quits
        next += shown;
        writeText(std::string("\n\n") + morePrompt + "\n");
        std::string answer;
        if (!readInput(answer)) break;
        if (!answer.empty() && (answer[0] == 'q' || answer[0] == 'Q')) break;
    }
    return true;
}

int runViewer(AgreementContext* context) {
    AgreementViewer viewer(context);
    return viewer.run();
}
