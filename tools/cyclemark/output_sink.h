// Where the listing and the warnings of a run go, so that a failed run leaves its output as it has
// always left it, however much was written before the failure.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "support/owned_fd.h"

namespace cyclemark {

class OutputSink {
public:
    // Direct: a regular file that the run opened and truncated, written as the run goes and emptied
    // again when the run fails. It is not replaced by a renamed temporary: the file keeps its inode,
    // links and mode, and needs no writable directory, as it always has. Deferred: anything else
    // (standard output or error, a device, a pipe) gets nothing before the run has succeeded; the
    // text waits in memory and, past one block, in an unnamed temporary file.
    enum class Mode { Direct, Deferred };

    // `name` names the destination in messages.
    OutputSink(int fd, std::string name, Mode mode) : fd_(fd), name_(std::move(name)), mode_(mode) {}

    // Direct for a named output that is a regular file, else Deferred.
    static Mode modeFor(int fd, bool named);

    // Room for `size` more bytes of text, for the caller to fill at once; then call flushIfFull.
    char* extend(std::size_t size) {
        if (size > capacity_ - size_) grow(size);
        char* room = block_.get() + size_;
        size_ += size;
        return room;
    }
    void append(std::string_view text) {
        if (!text.empty()) std::memcpy(extend(text.size()), text.data(), text.size());
    }
    void flushIfFull();
    // The offset in the whole text at which the next appended byte will be.
    std::uint64_t position() const { return handedOn_ + size_; }
    // Replaces the byte at `offset` (before position()), also when it was handed on already.
    void patch(std::uint64_t offset, char c);

    // Writes everything to the destination; false when that fails (a failure to write the temporary
    // file ends the run with its own message).
    [[nodiscard]] bool finish();
    // After a failure: a direct output is emptied, deferred text is dropped.
    void discard();

private:
    void flush();
    void grow(std::size_t size);
    std::string_view held() const { return {block_.get(), size_}; }
    [[noreturn]] void failToWrite() const;
    int target() const { return spill_ ? spill_.get() : fd_; }
    bool copySpill();

    int fd_;
    std::string name_;
    Mode mode_;
    std::unique_ptr<char[]> block_;  // the text not yet handed on
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::uint64_t handedOn_ = 0;  // bytes written to the target
    norda::UniqueFd spill_;       // Deferred text past one block
    std::string spillName_;       // the name the temporary file was made under
    bool inMemory_ = false;       // Deferred with no temporary file to be had
};

}  // namespace cyclemark
