// The output file: written under a temporary name beside it and renamed into place only
// when complete, so a failed run never leaves a partial executable where a good one stood;
// a terminating signal before the rename removes the temporary file too.
#pragma once

#include "signal_cleanup.h"
#include "support/owned_fd.h"

#include <optional>
#include <string>

namespace kazseal {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Creates the temporary file beside the file `path` names once symbolic links are followed;
    // an existing output that is not a regular file (a device, say) is opened as it stands and
    // keeps its node and mode. 0, or kOutfileOpen (reported, without the usage text).
    int open(const std::string& path);
    // Gives the file its permissions through the descriptor; 0 or kOutfileChmod (reported).
    int setMode(unsigned mode);
    // Closes the file and renames it into place; 0 or kOutWrite / kOutfileOpen (reported).
    int commit();

    int fd() const { return fd_.get(); }
    // A file of our own, made empty: what is not written reads as zero.
    bool isNewFile() const { return fd_.valid() && !inPlace_; }

private:
    int openInPlace();

    std::string path_;    // as given, for the messages
    std::string target_;  // where the new file goes, links followed
    std::string tempPath_;
    std::optional<SignalCleanup> cleanup_;  // while tempPath_ names a file of ours
    norda::UniqueFd fd_;
    bool inPlace_ = false;
};

}  // namespace kazseal
