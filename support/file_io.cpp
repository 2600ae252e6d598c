// Whole reads and writes on descriptors.
#include "file_io.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace norda {

namespace {

// Puts all `size` bytes through `put` (a write-like call), continuing after short counts and
// interruptions. Async-signal-safe when `put` is.
template <class Put>
bool putAll(const void* data, size_t size, Put put) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = put(p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Gets up to `size` bytes through `get` (a read-like call given how much it has so far), continuing
// after short counts and interruptions; stops early only at the end of the data. Returns the count,
// or -1 on an error.
template <class Get>
ssize_t getAll(void* data, size_t size, Get get) {
    auto* p = static_cast<uint8_t*>(data);
    size_t got = 0;
    while (got < size) {
        ssize_t n = get(p + got, size - got, got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

bool writeAll(int fd, const void* data, size_t size) {
    return putAll(data, size, [fd](const uint8_t* p, size_t n) { return ::write(fd, p, n); });
}

bool sendAll(int fd, const void* data, size_t size) {
    // No SIGPIPE: a peer that has gone shows as an error, never ends the process.
    return putAll(data, size, [fd](const uint8_t* p, size_t n) { return ::send(fd, p, n, MSG_NOSIGNAL); });
}

ssize_t readAll(int fd, void* data, size_t size) {
    return getAll(data, size, [fd](uint8_t* p, size_t n, size_t) { return ::read(fd, p, n); });
}

bool pwriteAll(int fd, const void* data, size_t size, uint64_t offset) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

ssize_t preadAll(int fd, void* data, size_t size, uint64_t offset) {
    return getAll(data, size, [fd, offset](uint8_t* p, size_t n, size_t got) {
        return ::pread(fd, p, n, static_cast<off_t>(offset + got));
    });
}

int openForReading(const std::string& path) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

void closeKeepingErrno(int fd) {
    int saved = errno;
    ::close(fd);
    errno = saved;
}

}  // namespace norda
