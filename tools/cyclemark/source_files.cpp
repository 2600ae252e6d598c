// File handling of a run; every failure to open, read or write is reported with exit status 2.
#include "source_files.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "messages.h"

namespace cyclemark {
namespace {

constexpr std::size_t kReadBlock = 65536;

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void refuseInputAsOutput(const std::string& outputName, const std::optional<std::string>& inputName) {
    struct stat output {};
    struct stat input {};
    // Only a regular file loses its contents when opened for writing.
    if (::stat(outputName.c_str(), &output) != 0 || !S_ISREG(output.st_mode)) return;
    const int found = inputName ? ::stat(inputName->c_str(), &input) : ::fstat(STDIN_FILENO, &input);
    if (found == 0 && sameFile(input, output)) fail(Message::SameInputAndOutput, outputName.c_str());
}

void growFor(std::string& buffer, std::size_t wanted) {
    if (buffer.capacity() >= wanted) return;
    const std::size_t size = std::max(wanted, buffer.capacity() * 2);
    try {
        buffer.reserve(size);
    } catch (const std::exception&) {  // std::bad_alloc, or std::length_error beyond any possible size
        fail(Message::MallocFailure, size);
    }
}

}  // namespace

FileDescriptor::~FileDescriptor() { close(); }

bool FileDescriptor::close() {
    if (!owned_) return true;
    owned_ = false;
    return ::close(fd_) == 0;
}

FileDescriptor openOutput(const std::optional<std::string>& outputName, const std::optional<std::string>& inputName) {
    if (!outputName) return {STDOUT_FILENO, false};
    refuseInputAsOutput(*outputName, inputName);
    const int fd = ::open(outputName->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) fail(Message::CannotOpenForWriting, outputName->c_str());
    return {fd, true};
}

FileDescriptor openInput(const std::optional<std::string>& inputName) {
    if (!inputName) return {STDIN_FILENO, false};
    const int fd = ::open(inputName->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(Message::CannotOpenForReading, inputName->c_str());
    return {fd, true};
}

std::string readInput(const std::optional<std::string>& inputName) {
    const FileDescriptor input = openInput(inputName);
    const char* name = inputName ? inputName->c_str() : "standard input";
    std::string buffer;
    struct stat status {};
    if (::fstat(input.get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        growFor(buffer, static_cast<std::size_t>(status.st_size) + 1);
    }
    // A short read (a pipe, a terminal) is not the end; only a read of nothing is. The buffer is
    // kept at its full capacity between reads, so each byte of room is zero-filled once, not on
    // every short read.
    std::size_t filled = 0;
    for (;;) {
        if (filled == buffer.capacity()) growFor(buffer, filled + kReadBlock);
        buffer.resize(buffer.capacity());
        const ssize_t got = ::read(input.get(), buffer.data() + filled, buffer.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail(Message::CannotRead, name);
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    buffer.resize(filled);
    return buffer;
}

}  // namespace cyclemark
