// Writing the listing in large blocks, to the output or to a temporary file that is copied to it once
// the run has succeeded.
#include "output_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "messages.h"
#include "support/file_io.h"
#include "support/temporary_files.h"

namespace cyclemark {
namespace {

constexpr std::size_t kFlushSize = 1 << 20;

bool writeAll(int fd, std::string_view data) { return norda::writeAll(fd, data.data(), data.size()); }

// A temporary file under TMPDIR, unlinked at once (its name is kept for messages).
norda::TemporaryFile temporaryFile() {
    norda::TemporaryFile file = norda::makeTemporaryFile(norda::temporaryDirectory(), "cyclemark.");
    if (file.fd) ::unlink(file.path.c_str());
    return file;
}

}  // namespace

OutputSink::Mode OutputSink::modeFor(int fd, bool named) {
    struct stat status {};
    return named && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? Mode::Direct : Mode::Deferred;
}

void OutputSink::flushIfFull() {
    if (size_ >= kFlushSize && !inMemory_) flush();
}

// Room for a whole flush and the line that passes it; a longer line, or text held in memory, doubles it.
void OutputSink::grow(std::size_t size) {
    const std::size_t capacity = std::max({2 * kFlushSize, size_ + size, 2 * capacity_});
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ > 0) std::memcpy(grown.get(), block_.get(), size_);
    block_ = std::move(grown);
    capacity_ = capacity;
}

void OutputSink::flush() {
    if (mode_ == Mode::Deferred && !spill_) {
        norda::TemporaryFile file = temporaryFile();
        spill_ = std::move(file.fd);
        spillName_ = std::move(file.path);
        if (!spill_) {
            inMemory_ = true;  // as much memory as the text, but the run still works
            return;
        }
    }
    if (!writeAll(target(), held())) failToWrite();
    handedOn_ += size_;
    size_ = 0;
}

void OutputSink::patch(std::uint64_t offset, char c) {
    if (offset >= handedOn_) {
        block_[static_cast<std::size_t>(offset - handedOn_)] = c;
        return;
    }
    if (!norda::pwriteAll(target(), &c, 1, offset)) failToWrite();
}

// A failed write names the file it went to: the temporary file, once the text goes there.
void OutputSink::failToWrite() const { fail(Message::CannotWrite, (spill_ ? spillName_ : name_).c_str()); }

bool OutputSink::finish() {
    if (!spill_) return writeAll(fd_, held());
    if (!writeAll(spill_.get(), held())) failToWrite();
    return copySpill();
}

bool OutputSink::copySpill() {
    std::string buffer(kFlushSize, '\0');
    for (std::uint64_t offset = 0;;) {
        const ssize_t got = norda::preadAll(spill_.get(), buffer.data(), buffer.size(), offset);
        if (got < 0) return false;
        if (got == 0) return true;
        if (!writeAll(fd_, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return false;
        offset += static_cast<std::uint64_t>(got);
    }
}

void OutputSink::discard() {
    size_ = 0;
    if (mode_ == Mode::Direct && ::ftruncate(fd_, 0) != 0) {
        // Nothing more can be done: the run ends with its own message anyway.
    }
    spill_.reset();
}

}  // namespace cyclemark
