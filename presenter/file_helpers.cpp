// File helpers: existence tests, directory creation, UTF-16 reading and codepage conversion.
#include "file_helpers.h"

#include <cerrno>
#include <fstream>
#include <sys/stat.h>

#include <unicode/ustdio.h>
#include <unicode/utf16.h>

#include "debug_log.h"
#include "replacing_file.h"

namespace {
constexpr mode_t directoryMode = 0750;
}  // namespace

bool fileExists(const std::string& path) {
    std::ifstream in(path);
    return in.is_open();
}

bool entryExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool makeDir(const std::string& path) {
    debug("Calling mkdir(" + path + ", " + std::to_string(directoryMode) + ");");
    int rc = ::mkdir(path.c_str(), directoryMode);
    if (rc == 0 || errno == EEXIST) return true;
    int saved = errno;
    debug("Function mkdir returned " + std::to_string(rc));
    debug("errno = " + std::to_string(saved));
    return false;
}

bool makeDirs(const std::string& path) {
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        if (!makeDir(path.substr(0, pos))) return false;
    }
    return makeDir(path);
}

bool countChars(const std::string& path, const char* codepage, size_t& count) {
    icu::LocalUFILEPointer in(u_fopen(path.c_str(), "r", nullptr, codepage));
    if (in.isNull()) {
        debug("Unable to open file " + path);
        return false;
    }
    size_t units = 0;
    while (u_fgetc(in.getAlias()) != U_EOF) ++units;
    in.adoptInstead(nullptr);
    debug("Number of characters in " + path + " is " + std::to_string(units));
    count = units;
    return true;
}

size_t readUtf16Units(const std::string& path, std::span<UChar> buffer) {
    icu::LocalUFILEPointer in(u_fopen(path.c_str(), "r", nullptr, "UTF-16"));
    if (in.isNull()) {
        debug("Unable to open license file " + path);
        return 0;
    }
    size_t stored = 0;
    while (stored < buffer.size()) {
        UChar unit = u_fgetc(in.getAlias());
        if (unit == U_EOF) break;
        buffer[stored++] = unit;
    }
    return stored;
}

// Surrogate pairs are joined before writing: the writer takes whole code points, and a lone
// surrogate (which no codeset can hold) becomes the replacement character.
bool copyUnits(UFILE* in, UFILE* out) {
    UChar unit = u_fgetc(in);
    while (unit != U_EOF) {
        UChar32 codePoint = unit;
        UChar following = u_fgetc(in);
        if (U16_IS_LEAD(unit) && following != U_EOF && U16_IS_TRAIL(following)) {
            codePoint = U16_GET_SUPPLEMENTARY(unit, following);
            following = u_fgetc(in);
        } else if (U16_IS_SURROGATE(unit)) {
            codePoint = 0xFFFD;
        }
        if (u_fputc(codePoint, out) == U_EOF) return false;
        unit = following;
    }
    return true;
}

bool convertFile(const std::string& inPath, const char* inCodepage, const std::string& outPath,
                 const char* outCodepage) {
    const char* outName = outCodepage ? outCodepage : "(default)";
    ReplacingFile out;
    UFILE* target = out.openUnicode(outPath, outCodepage);
    if (target == nullptr) {
        debug("Unable to open output file " + outPath + " in codepage " + outName);
        return false;
    }
    icu::LocalUFILEPointer in(u_fopen(inPath.c_str(), "r", nullptr, inCodepage));
    if (in.isNull()) {
        debug("Unable to open input file " + inPath + " in codepage " + inCodepage);
        return false;
    }
    debug("input file " + inPath + " is in codepage " + u_fgetcodepage(in.getAlias()));
    debug("output file " + outPath + " is in codepage " + u_fgetcodepage(target));
    if (!copyUnits(in.getAlias(), target) || !out.commit()) {
        debug("Problems writing to " + outPath);
        return false;
    }
    return true;
}
