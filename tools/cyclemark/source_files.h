// The input and output files of a run: opening them in the right order and reading the input whole.
#pragma once

#include <optional>
#include <string>

namespace cyclemark {

// An owned file descriptor (or a borrowed standard one, which is not closed).
class FileDescriptor {
public:
    FileDescriptor(int fd, bool owned) : fd_(fd), owned_(owned) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_), owned_(other.owned_) { other.owned_ = false; }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    ~FileDescriptor();

    int get() const { return fd_; }
    // Closes an owned descriptor now; false when the close reports an error.
    bool close();

private:
    int fd_;
    bool owned_;
};

// Opens (creating or truncating) the output, or borrows standard output when there is no name.
// Refuses an output that is the input file, before truncating anything.
FileDescriptor openOutput(const std::optional<std::string>& outputName, const std::optional<std::string>& inputName);

// The whole input (standard input when there is no name).
std::string readInput(const std::optional<std::string>& inputName);

}  // namespace cyclemark
