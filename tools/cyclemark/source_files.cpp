// File handling of a run; every failure to open, read or write is reported with exit status 2.
#include "source_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "messages.h"
#include "support/file_identity.h"

namespace cyclemark {
namespace {

// What one read asks for; a line longer than a block makes the buffer grow.
constexpr std::size_t kReadBlock = 1 << 20;

void refuseInputAsOutput(const std::string& outputName, const std::optional<std::string>& inputName) {
    struct stat output {};
    struct stat input {};
    // Only a regular file loses its contents when opened for writing.
    if (::stat(outputName.c_str(), &output) != 0 || !S_ISREG(output.st_mode)) return;
    const int found = inputName ? ::stat(inputName->c_str(), &input) : ::fstat(STDIN_FILENO, &input);
    if (found == 0 && norda::sameFile(input, output)) fail(Message::SameInputAndOutput, outputName.c_str());
}

}  // namespace

norda::UniqueFd openOutput(const std::optional<std::string>& outputName, const std::optional<std::string>& inputName) {
    if (!outputName) return {};
    refuseInputAsOutput(*outputName, inputName);
    norda::UniqueFd fd(::open(outputName->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) fail(Message::CannotOpenForWriting, outputName->c_str());
    return fd;
}

norda::UniqueFd openInput(const std::optional<std::string>& inputName) {
    if (!inputName) return {};
    norda::UniqueFd fd(::open(inputName->c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) fail(Message::CannotOpenForReading, inputName->c_str());
    return fd;
}

std::optional<std::string_view> LineSource::nextLine() {
    for (;;) {
        const std::size_t unscanned = end_ - start_ - scanned_;
        const char* from = buffer_.get() + start_ + scanned_;
        const auto* feed = unscanned == 0 ? nullptr : static_cast<const char*>(std::memchr(from, '\n', unscanned));
        if (feed != nullptr) {
            const std::string_view line(buffer_.get() + start_,
                                        static_cast<std::size_t>(feed - buffer_.get()) - start_);
            start_ += line.size() + 1;
            scanned_ = 0;
            return line;
        }
        scanned_ = end_ - start_;
        if (!readMore()) break;
    }
    if (start_ == end_) return std::nullopt;
    const std::string_view last(buffer_.get() + start_, end_ - start_);
    start_ = end_;
    scanned_ = 0;
    return last;
}

bool LineSource::readMore() {
    if (atEnd_) return false;
    makeRoom();
    // A short read (a pipe, a terminal) is not the end; only a read of nothing is.
    for (;;) {
        const ssize_t got = ::read(fd_, buffer_.get() + end_, capacity_ - end_);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail(Message::CannotRead, name_.c_str());
        if (got == 0) atEnd_ = true;
        end_ += static_cast<std::size_t>(got);
        std::memset(buffer_.get() + end_, '\n', kReadableBeyond);
        return got > 0;
    }
}

// Makes room for a block behind the held bytes: moves the unfinished line to the front, or grows the
// buffer when that line fills most of it.
void LineSource::makeRoom() {
    if (capacity_ - end_ >= kReadBlock / 2) return;
    const std::size_t held = end_ - start_;
    if (capacity_ - held >= kReadBlock / 2) {
        std::memmove(buffer_.get(), buffer_.get() + start_, held);
    } else {
        const std::size_t size = std::max(kReadBlock, capacity_ * 2);
        try {
            auto grown = std::unique_ptr<char[]>(new char[size + kReadableBeyond]);
            if (held > 0) std::memcpy(grown.get(), buffer_.get() + start_, held);
            buffer_ = std::move(grown);
            capacity_ = size;
        } catch (const std::bad_alloc&) {
            fail(Message::MallocFailure, size);
        }
    }
    start_ = 0;
    end_ = held;
}

}  // namespace cyclemark
