// Fuzz target of tarvik's agreement files: the agreement and information texts and the additional
// terms, read in a chosen language, broken into lines and converted for output; on request the
// acceptance is recorded, which copies every text into the status directory.
//
// Input: one byte of switches (bits 0-3: language, bit 4: an information file, bit 5: additional
// terms, bit 6: record the acceptance, bit 7: notices), one byte of line width, then the agreement
// file, the information file (each after its two-byte length) and the additional terms (which are
// also the notices).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "agreement_context.h"
#include "codeset.h"
#include "display_width.h"
#include "file_helpers.h"
#include "fuzz_files.h"
#include "fuzz_report.h"
#include "fuzz_input.h"
#include "language_table.h"
#include "line_breaking.h"

namespace {

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A line wider than the width holds one code point too wide for it, and zero-width marks after it.
bool fitsWidth(const icu::UnicodeString& line, int32_t width) {
    if (columnAfter(line, 0, line.length(), 0, width + 1) <= width) return true;
    for (int32_t at = line.moveIndex32(0, 1); at < line.length(); at = line.moveIndex32(at, 1))
        if (columnsOf(line.char32At(at)) != 0) return false;
    return true;
}

std::string unitsOf(const icu::UnicodeString& text) {
    std::string out;
    char unit[8];
    for (int32_t i = 0; i < text.length(); ++i) {
        std::snprintf(unit, sizeof unit, " %04x", text.charAt(i));
        out += unit;
    }
    return out;
}

[[noreturn]] void badLines(const char* what, const icu::UnicodeString& text, int32_t width, const Lines& lines) {
    std::string report = "line breaking at width " + std::to_string(width) + ": " + what + "\ntext:" + unitsOf(text);
    for (const icu::UnicodeString& line : lines) report += "\nline:" + unitsOf(line);
    fuzz::fail(report);
}

// Lines end in one newline each, hold no other, are no wider than the width, and together hold the
// text but for its newlines.
void breakAndConvert(const icu::UnicodeString& text, int32_t width, const icu::Locale& locale) {
    std::unique_ptr<Lines> lines = breakText(text, width, locale);
    if (!lines) return;
    icu::UnicodeString joined;
    for (const icu::UnicodeString& line : *lines) {
        const int32_t body = line.length() - 1;
        if (body < 0 || line.indexOf(newlineText()) != body)
            badLines("not one newline at the end", text, width, *lines);
        if (!fitsWidth(icu::UnicodeString(line, 0, body), width)) badLines("too wide", text, width, *lines);
        joined.append(line, 0, body);
        (void)encodeForOutput(line);
    }
    if (joined != icu::UnicodeString(text).findAndReplace(newlineText(), icu::UnicodeString()))
        badLines("lines do not hold the text", text, width, *lines);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    initOutputCodeset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchDir scratch;
    scratch.clear();
    fuzz::InputParts input(data, size);
    const std::uint8_t switches = input.byte();
    const int32_t width = input.byte();
    const std::string_view agreement = input.counted();
    const std::string_view information = input.counted();
    const std::string_view terms = input.rest();

    const LanguageEntry& language = languageTable[(switches & 15) % languageTable.size()];
    const std::string laDir = scratch.file("agreement");
    if (!makeDirs(laDir)) std::abort();
    AgreementContext context(laDir, scratch.file("status"));
    const bool recordAcceptance = switches & 64;
    for (const LanguageEntry& row : languageTable)
        if (recordAcceptance || &row == &language) writeFile(context.agreementPath(row.code), agreement);
    if (switches & 16) writeFile(context.informationPath(language.code), information);
    if (switches & 32) writeFile(context.nonVelmorPath(), terms);
    if (switches & 128) writeFile(context.noticesPath(), terms);
    (void)context.setLocale(icu::Locale(language.code));

    icu::UnicodeString text;
    if (context.loadLicenseText(text)) breakAndConvert(text, width, context.getLocale());
    if (context.nonVelmorLicenseExists() && context.loadNonVelmorText(text))
        breakAndConvert(text, width, context.getLocale());
    int code = 0;
    if (recordAcceptance && context.checkStatusDir(code)) (void)context.writeAllFiles();
    return 0;
}
