// File helpers: existence tests, directory creation, UTF-16 reading and codepage conversion.
#include "file_helpers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustdio.h>
#include <unicode/utf16.h>
#include <unistd.h>

#include "debug_log.h"
#include "support/owned_fd.h"

namespace {
constexpr mode_t directoryMode = 0750;
}  // namespace

UFILE* UnicodeReplacement::open(const std::string& target, const char* codepage) {
    text.adoptInstead(nullptr);
    FILE* stream = file.open(target) ? file.stream() : nullptr;
    // The stream stays the replacement's: closing the converter leaves it open.
    if (stream != nullptr) text.adoptInstead(u_finit(stream, nullptr, codepage));
    if (text.isNull()) file.discard();
    return text.getAlias();
}

bool UnicodeReplacement::commit() {
    if (text.isNull()) return false;
    text.adoptInstead(nullptr);  // writes out what the converter still holds
    return file.commit();
}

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

size_t readUnitBlock(UFILE* in, std::span<UChar> block, bool& ended) {
    if (ended || block.empty()) return 0;
    auto read = static_cast<size_t>(u_file_read(block.data(), static_cast<int32_t>(block.size()), in));
    // A short read is the end: the decoder has nothing more, as when a single unit is asked for.
    ended = read < block.size();
    const UChar* stop = std::find(block.data(), block.data() + read, U_EOF);
    if (stop != block.data() + read) {
        ended = true;
        read = static_cast<size_t>(stop - block.data());
    }
    return read;
}

namespace {
constexpr bool littleEndian = true;
constexpr bool bigEndian = false;

// Called by ICU's decoder for each byte sequence that is no character: a surrogate alone goes on
// as the code unit it is (the context tells the file's byte order); anything else, such as an odd
// byte at the end, gets the usual substitute.
void passLoneSurrogates(const void* context, UConverterToUnicodeArgs* args, const char* bytes, int32_t length,
                        UConverterCallbackReason reason, UErrorCode* error) {
    if (reason > UCNV_IRREGULAR) return;  // the converter is reset, closed or cloned
    if (length == 2) {
        const auto first = static_cast<unsigned char>(bytes[0]);
        const auto second = static_cast<unsigned char>(bytes[1]);
        const bool little = *static_cast<const bool*>(context);
        const auto unit = static_cast<UChar>(little ? second << 8 | first : first << 8 | second);
        if (U16_IS_SURROGATE(unit)) {
            *error = U_ZERO_ERROR;
            ucnv_cbToUWriteUChars(args, &unit, 1, 0, error);
            return;
        }
    }
    UCNV_TO_U_CALLBACK_SUBSTITUTE(nullptr, args, bytes, length, reason, error);
}
}  // namespace

icu::LocalUFILEPointer openUtf16File(const std::string& path) {
    norda::UniqueFile file(std::fopen(path.c_str(), "rbe"));
    if (!file) return icu::LocalUFILEPointer();
    // The mark is read where it lies, without moving the stream (which may be a pipe, where
    // nothing can be read twice: it is then taken for big-endian, as a file without a mark is).
    unsigned char mark[2] = {};
    const bool little = ::pread(::fileno(file.get()), mark, 2, 0) == 2 && mark[0] == 0xFF && mark[1] == 0xFE;
    icu::LocalUFILEPointer in(u_fadopt(file.get(), nullptr, "UTF-16"));
    if (in.isNull()) return in;
    file.release();  // the converter closes the stream now
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(u_fgetConverter(in.getAlias()), passLoneSurrogates, little ? &littleEndian : &bigEndian,
                        nullptr, nullptr, &status);
    return in;
}

bool appendUtf16File(const std::string& path, std::u16string& units) {
    icu::LocalUFILEPointer in = openUtf16File(path);
    if (in.isNull()) {
        debug("Unable to open file " + path);
        return false;
    }
    const size_t before = units.size();
    bool ended = false;
    while (!ended) {
        const size_t filled = units.size();
        units.resize(filled + textBlockUnits);
        units.resize(filled + readUnitBlock(in.getAlias(), {units.data() + filled, textBlockUnits}, ended));
    }
    debug("Number of characters in " + path + " is " + std::to_string(units.size() - before));
    return true;
}

bool countChars(const std::string& path, const char* codepage, size_t& count) {
    icu::LocalUFILEPointer in(u_fopen(path.c_str(), "r", nullptr, codepage));
    if (in.isNull()) {
        debug("Unable to open file " + path);
        return false;
    }
    std::vector<UChar> block(textBlockUnits);
    size_t units = 0;
    for (bool ended = false; !ended;) units += readUnitBlock(in.getAlias(), block, ended);
    in.adoptInstead(nullptr);
    debug("Number of characters in " + path + " is " + std::to_string(units));
    count = units;
    return true;
}

void replaceLoneSurrogates(std::span<UChar> units) {
    for (size_t i = 0; i < units.size(); ++i) {
        if (U16_IS_LEAD(units[i]) && i + 1 < units.size() && U16_IS_TRAIL(units[i + 1])) {
            ++i;
        } else if (U16_IS_SURROGATE(units[i])) {
            units[i] = 0xFFFD;
        }
    }
}

UnitCopier::UnitCopier(UFILE* output) : out(output), block(textBlockUnits + 1) {}

bool UnitCopier::write(std::span<UChar> units) {
    replaceLoneSurrogates(units);
    const auto length = static_cast<int32_t>(units.size());
    return length == 0 || u_file_write(units.data(), length, out) == length;
}

bool UnitCopier::append(UFILE* in) {
    for (bool ended = false; !ended;) {
        const size_t count = carried + readUnitBlock(in, {block.data() + carried, textBlockUnits}, ended);
        carried = count > 0 && U16_IS_LEAD(block[count - 1]) ? 1 : 0;
        if (!write({block.data(), count - carried})) return false;
        if (carried != 0) block[0] = block[count - 1];
    }
    return true;
}

bool UnitCopier::finish() {
    const size_t waiting = carried;
    carried = 0;
    return write({block.data(), waiting});
}

bool copyUnits(UFILE* in, UFILE* out) {
    UnitCopier copier(out);
    return copier.append(in) && copier.finish();
}

bool convertFile(const std::string& inPath, const char* inCodepage, const std::string& outPath,
                 const char* outCodepage) {
    const char* outName = outCodepage ? outCodepage : "(default)";
    UnicodeReplacement out;
    UFILE* target = out.open(outPath, outCodepage);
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
