// File helpers of the presenter: existence, directory creation, UTF-16 reading and text conversion.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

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

// Opens a UTF-16 file for reading (a byte-order mark decides the byte order and is not part of the
// text; without one, big-endian); null when it cannot be opened. A surrogate without its partner
// comes out as the code unit it is, so that a pair split between two files read one after the
// other joins: whoever writes the text out replaces a surrogate that stays alone.
icu::LocalUFILEPointer openUtf16File(const std::string& path);

// Appends every code unit of the UTF-16 file (byte-order mark or big-endian) to `units`, reading
// it once, in blocks; false, with a debug message, when it cannot be opened.
bool appendUtf16File(const std::string& path, std::u16string& units);

// Number of UTF-16 code units of the file decoded from `codepage`.
bool countChars(const std::string& path, const char* codepage, size_t& count);

// Makes every surrogate of `units` that is not half of a pair the replacement character (no
// codeset can hold one).
void replaceLoneSurrogates(std::span<UChar> units);

// Copies a text file from one codepage to another; the target is replaced only on success.
bool convertFile(const std::string& inPath, const char* inCodepage, const std::string& outPath,
                 const char* outCodepage);

// Copies the code units of open inputs, one after the other, to an open output as one text, block
// by block: a surrogate pair joins across block ends and across the end of one input and the start
// of the next, and a lone surrogate becomes the replacement character.
class UnitCopier {
public:
    explicit UnitCopier(UFILE* out);
    // Copies `in` to its end behind what was copied before; false when a write fails.
    bool append(UFILE* in);
    // Writes out a lead surrogate still waiting for its trail (as the replacement character); false
    // when that write fails.
    bool finish();

private:
    bool write(std::span<UChar> units);

    UFILE* out;
    // One unit more than a block: a lead surrogate that ends a block or an input waits there.
    std::vector<UChar> block;
    size_t carried = 0;
};

// Copies every code unit of one open input to an open output (see UnitCopier). False when a write
// fails.
bool copyUnits(UFILE* in, UFILE* out);
