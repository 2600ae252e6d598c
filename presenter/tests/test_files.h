// Temporary directories and UTF-16 fixture files for the presenter's unit tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/file_io.h"

namespace tarvik_test {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvik-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

enum class Utf16Form { bigEndianNoMark, bigEndianMark, littleEndianMark };

// UTF-16 bytes of a text given as code units, written out by hand so that the code under
// test decodes something it did not encode.
inline std::string utf16Bytes(const std::u16string& units, Utf16Form form) {
    std::string bytes;
    auto put = [&](char16_t unit) {
        unsigned char hi = static_cast<unsigned char>(unit >> 8), lo = static_cast<unsigned char>(unit & 0xFF);
        if (form == Utf16Form::littleEndianMark) std::swap(hi, lo);
        bytes.push_back(static_cast<char>(hi));
        bytes.push_back(static_cast<char>(lo));
    };
    if (form != Utf16Form::bigEndianNoMark) put(0xFEFF);
    for (char16_t unit : units) put(unit);
    return bytes;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The file's bytes; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::string bytes;
    norda::readWholeFile(path, SIZE_MAX, bytes);
    return bytes;
}

inline void writeUtf16(const std::string& path, const std::u16string& text, Utf16Form form = Utf16Form::bigEndianMark) {
    writeFile(path, utf16Bytes(text, form));
}

// The thirteen language codes, in the order the text copies are written.
inline const char* const allCodes[] = {"cs", "en", "fr", "de", "it", "ja", "ko", "pl", "pt", "es", "tr", "zh", "zh_TW"};

// An agreement file LA_<code> holding `text` in `dir` for every language.
inline void writeAgreements(const std::string& dir, const std::u16string& text) {
    for (const char* code : allCodes) writeUtf16(dir + "/LA_" + code, text);
}

}  // namespace tarvik_test
