// The output file: written under a temporary name beside it and renamed into place only
// when complete, so a failed run never leaves a partial executable where a good one stood.
#pragma once

#include <string>

namespace kazseal {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Creates the temporary file; 0, or kOutfileOpen (reported, without the usage text).
    int open(const std::string& path);
    // Gives the file its permissions through the descriptor; 0 or kOutfileChmod (reported).
    int setMode(unsigned mode);
    // Closes the file and renames it over `path`; 0 or kOutWrite / kOutfileOpen (reported).
    int commit();

    int fd() const { return fd_; }

private:
    std::string path_;
    std::string tempPath_;
    int fd_ = -1;
};

}  // namespace kazseal
