// The output file: written under a temporary name beside it (a norda::ReplacementFile) and
// renamed into place only when complete, so a failed run never leaves a partial executable where
// a good one stood; an existing output that is not a regular file is written in place.
#pragma once

#include "support/owned_fd.h"
#include "support/replacement_file.h"

#include <string>

namespace kazseal {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() = default;

    // Creates the temporary file beside the file `path` names once symbolic links are followed;
    // an existing output that is not a regular file (a device, say) is opened as it stands and
    // keeps its node and mode. 0, or kOutfileOpen (reported, without the usage text).
    int open(const std::string& path);
    // Gives the file its permissions through the descriptor; 0 or kOutfileChmod (reported).
    int setMode(unsigned mode);
    // Closes the file and renames it into place; 0 or kOutWrite / kOutfileOpen (reported).
    int commit();

    int fd() const { return inPlace_ ? inPlaceFd_.get() : replacement_.fd(); }
    // A file of our own, made empty: what is not written reads as zero.
    bool isNewFile() const { return !inPlace_ && replacement_.fd() >= 0; }

private:
    int openInPlace();

    std::string path_;  // as given, for the messages
    norda::ReplacementFile replacement_;
    norda::UniqueFd inPlaceFd_;  // an existing output that is not a regular file
    bool inPlace_ = false;
};

}  // namespace kazseal
