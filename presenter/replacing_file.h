// An output file that is written under a temporary name beside its target and renamed into
// place only when complete, so a failed write never destroys the copy that was there.
#pragma once

#include <cstdio>
#include <string>

#include <unicode/ustdio.h>

class ReplacingFile {
public:
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    // Byte output; null when the temporary file cannot be created.
    FILE* openBytes(const std::string& target);
    // Unicode output in `codepage` (null: ICU's default); null on failure.
    UFILE* openUnicode(const std::string& target, const char* codepage);

    // Flushes, closes and renames over the target; false (and the temporary removed) on failure.
    bool commit();

private:
    bool createTemporary(const std::string& target);
    void discard();

    std::string target_;
    std::string tempPath_;
    FILE* file_ = nullptr;
    UFILE* ufile_ = nullptr;  // owns file_ when set
};
