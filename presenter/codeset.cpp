// Output codeset from the LC_CTYPE locale, and conversion of Unicode text into it.
#include "codeset.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>

#include <unicode/ucnv.h>

namespace {
// The codeset and its converter are chosen once: every line written goes through the converter,
// which is opened only when it is first needed and then kept.
struct OutputCodeset {
    std::string name = "UTF-8";
    icu::LocalUConverterPointer converter;
};

OutputCodeset& output() {
    static OutputCodeset codeset;
    return codeset;
}

// Null when ICU has no converter for the name.
UConverter* openConverter(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUConverterPointer converter(ucnv_open(name, &status));
    return U_SUCCESS(status) ? converter.orphan() : nullptr;
}
}  // namespace

void initOutputCodeset() {
    OutputCodeset& out = output();
    out.converter.adoptInstead(nullptr);
    out.name = "UTF-8";
    const char* name = std::setlocale(LC_CTYPE, "");
    if (name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) return;
    // Some codesets of the C library (ARMSCII-8, KOI8-T, PT154, ...) have no ICU converter; text
    // is then written in UTF-8 rather than not at all.
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || *codeset == '\0') return;
    out.converter.adoptInstead(openConverter(codeset));
    if (!out.converter.isNull()) out.name = codeset;
}

const char* outputCodeset() { return output().name.c_str(); }

std::string encodeForOutput(const icu::UnicodeString& text) {
    OutputCodeset& out = output();
    if (out.converter.isNull()) out.converter.adoptInstead(openConverter(out.name.c_str()));
    UConverter* converter = out.converter.getAlias();
    if (converter == nullptr) return {};
    int32_t room = UCNV_GET_MAX_BYTES_FOR_STRING(text.length(), ucnv_getMaxCharSize(converter));
    std::string bytes(static_cast<size_t>(room), '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t written = ucnv_fromUChars(converter, bytes.data(), room, text.getBuffer(), text.length(), &status);
    if (U_FAILURE(status)) return {};
    bytes.resize(static_cast<size_t>(written));
    return bytes;
}
