// Output codeset from the LC_CTYPE locale, and conversion of Unicode text into it.
#include "codeset.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>

#include <unicode/ucnv.h>

namespace {
std::string& codesetName() {
    static std::string name = "UTF-8";
    return name;
}

// Some codesets of the C library (ARMSCII-8, KOI8-T, PT154, ...) have no ICU converter; text
// is then written in UTF-8 rather than not at all.
bool converterExists(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUConverterPointer converter(ucnv_open(name, &status));
    return U_SUCCESS(status);
}
}  // namespace

void initOutputCodeset() {
    const char* name = std::setlocale(LC_CTYPE, "");
    if (name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) {
        codesetName() = "UTF-8";
        return;
    }
    const char* codeset = nl_langinfo(CODESET);
    codesetName() = (codeset != nullptr && *codeset != '\0' && converterExists(codeset)) ? codeset : "UTF-8";
}

const char* outputCodeset() { return codesetName().c_str(); }

std::string encodeForOutput(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUConverterPointer converter(ucnv_open(outputCodeset(), &status));
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        converter.adoptInstead(ucnv_open("UTF-8", &status));
        if (U_FAILURE(status)) return {};
    }
    std::string out(static_cast<size_t>(UCNV_GET_MAX_BYTES_FOR_STRING(text.length(), ucnv_getMaxCharSize(converter.getAlias()))), '\0');
    int32_t written = ucnv_fromUChars(converter.getAlias(), out.data(), static_cast<int32_t>(out.size()),
                                      text.getBuffer(), text.length(), &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<size_t>(written));
    return out;
}
