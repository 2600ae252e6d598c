// Whole reads and writes on descriptors: short counts and interrupted calls are continued
// rather than taken for the end or for an error.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include "support/owned_fd.h"

namespace norda {

// Writes all `size` bytes; false with errno set on an error (what was written stays written).
bool writeAll(int fd, const void* data, size_t size);
inline bool writeAll(int fd, const std::string& data) { return writeAll(fd, data.data(), data.size()); }

// Writes all the bytes of `count` buffers in order, as one writev where the descriptor takes them; the
// entries of `parts` are used up as they are written (a partly written one is left pointing at its rest).
// False with errno set on an error.
bool writevAll(int fd, iovec* parts, int count);

// The same on a connected socket, without SIGPIPE when the peer has gone (EPIPE instead). Both are
// async-signal-safe, for children between fork and exec.
bool sendAll(int fd, const void* data, size_t size);

// Reads until `size` bytes have arrived or the end of the input; the count read, or -1 with
// errno set on an error.
ssize_t readAll(int fd, void* data, size_t size);

// Reads as readAll does, but waits at most `timeoutMs` for each piece to arrive (negative: no limit):
// -1 with errno ETIMEDOUT when nothing came within it. Async-signal-safe.
ssize_t readAllWithin(int fd, void* data, size_t size, int timeoutMs);

// The same at a position of the file, leaving the descriptor's offset where it was: writes all of
// `size` bytes at `offset` (false with errno set; EIO when nothing more can be written), or reads
// until `size` bytes have arrived or the file ends (the count read, or -1 with errno set).
bool pwriteAll(int fd, const void* data, size_t size, uint64_t offset);
ssize_t preadAll(int fd, void* data, size_t size, uint64_t offset);

// Everything up to the end of the input, refused once it would exceed `maxBytes`.
struct ReadResult {
    int error = 0;  // 0, or errno of the failing step; EFBIG when the input exceeds the bound
    explicit operator bool() const { return error == 0; }
};

// Appends the rest of the input on `fd` to `out` (a std::string or a vector of bytes).
template <class Bytes>
ReadResult readToEnd(int fd, size_t maxBytes, Bytes& out);

// The whole of the file at `path` into `out` (replaced), at most `maxBytes` bytes.
template <class Bytes>
ReadResult readWholeFile(const std::string& path, size_t maxBytes, Bytes& out);

// A file read in one piece at the size it has when opened: for a reader whose buffer must never
// grow (a reallocation would leave copies of secret bytes behind) or that tells each step's
// failure apart in its own messages. The step that failed and its errno; a read that ended before
// the size is a Read failure with error 0.
enum class SizedReadStep { None, Open, Stat, Size, Read };
struct SizedRead {
    SizedReadStep failed = SizedReadStep::None;
    int error = 0;
    explicit operator bool() const { return failed == SizedReadStep::None; }
};

// The file at `path` into `out`, made by `make(size)` (a buffer of `size` bytes with data() and
// size()) once fstat has given a size of at most `maxBytes` (else a Size failure, EFBIG). `out`
// holds the buffer from then on, whole or not: the caller keeps or wipes it. What `make` throws
// passes through, with the file closed.
template <class Bytes, class Make>
SizedRead readFileAtItsSize(const std::string& path, size_t maxBytes, Bytes& out, Make make);

// Opening for the templates, kept out of the header.
int openForReading(const std::string& path);

template <class Bytes>
ReadResult readToEnd(int fd, size_t maxBytes, Bytes& out) {
    constexpr size_t kChunk = size_t{64} * 1024;
    size_t start = out.size();
    for (;;) {
        size_t have = out.size() - start;
        // One byte past the bound is asked for, so an input of exactly maxBytes is accepted.
        size_t room = maxBytes - have;
        size_t want = room >= kChunk ? kChunk : room + 1;
        out.resize(start + have + want);
        ssize_t got = readAll(fd, reinterpret_cast<uint8_t*>(out.data()) + start + have, want);
        if (got < 0) {
            int error = errno;
            out.resize(start + have);
            return {error};
        }
        out.resize(start + have + static_cast<size_t>(got));
        if (out.size() - start > maxBytes) return {EFBIG};
        if (static_cast<size_t>(got) < want) return {};
    }
}

template <class Bytes>
ReadResult readWholeFile(const std::string& path, size_t maxBytes, Bytes& out) {
    out.clear();
    UniqueFd fd(openForReading(path));
    if (!fd) return {errno};
    ReadResult result = readToEnd(fd.get(), maxBytes, out);
    if (!result) out.clear();
    return result;
}

template <class Bytes, class Make>
SizedRead readFileAtItsSize(const std::string& path, size_t maxBytes, Bytes& out, Make make) {
    UniqueFd fd(openForReading(path));
    if (!fd) return {SizedReadStep::Open, errno};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {SizedReadStep::Stat, errno};
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > maxBytes) return {SizedReadStep::Size, EFBIG};
    out = make(static_cast<size_t>(st.st_size));
    ssize_t got = out.size() == 0 ? 0 : readAll(fd.get(), out.data(), out.size());
    if (got < 0) return {SizedReadStep::Read, errno};
    if (static_cast<size_t>(got) < out.size()) return {SizedReadStep::Read, 0};
    return {};
}

}  // namespace norda
