// File helpers of the presenter: existence, directory creation, UTF-16 reading and text conversion.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include <unicode/umachine.h>
#include <unicode/ustdio.h>

#include "support/replacement_file.h"

// Text output in a codepage that replaces its target only once complete: the text goes through
// ICU's converter into a temporary beside the target, which is renamed over it on commit.
class UnicodeReplacement {
public:
    // The output, null when the temporary or the converter cannot be made.
    UFILE* open(const std::string& target, const char* codepage);
    // Flushes the converter and renames the complete file into place; false (the temporary
    // removed, the target untouched) on any failure.
    bool commit();

private:
    norda::ReplacementFile file;  // declared first: the converter over it is closed before it
    icu::LocalUFILEPointer text;
};

bool fileExists(const std::string& path);
// True when the path names something, readable or not.
bool entryExists(const std::string& path);
bool makeDir(const std::string& path);
bool makeDirs(const std::string& path);

// Code units read, and copied, at a time.
inline constexpr size_t textBlockUnits = 64 * 1024;

// Reads the next decoded code units of `in` into `block`; returns how many. `ended` is set at the
// end of the text: the end of the file, or a unit 0xFFFF, which ends reading as the end does.
size_t readUnitBlock(UFILE* in, std::span<UChar> block, bool& ended);

// Appends every code unit of the UTF-16 file (byte-order mark or big-endian) to `units`, reading
// it once, in blocks; false, with a debug message, when it cannot be opened.
bool appendUtf16File(const std::string& path, std::u16string& units);

// Number of UTF-16 code units of the file decoded from `codepage`.
bool countChars(const std::string& path, const char* codepage, size_t& count);

// Reads the UTF-16 file (byte-order mark or big-endian) into `buffer`, never past its end;
// returns the number of code units stored, 0 when the file cannot be opened.
size_t readUtf16Units(const std::string& path, std::span<UChar> buffer);

// Copies a text file from one codepage to another; the target is replaced only on success.
bool convertFile(const std::string& inPath, const char* inCodepage, const std::string& outPath,
                 const char* outCodepage);

// Copies every code unit of an open input to an open output, block by block: surrogate pairs are
// joined across block ends, and a lone surrogate becomes the replacement character. False when a
// write fails.
bool copyUnits(UFILE* in, UFILE* out);
