// Whole reads and writes on descriptors.
#include "file_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace norda {

namespace {

// Puts all the bytes of `count` buffers through `put` (a writev-like call), continuing after short
// counts and interruptions; the entries of `parts` are used up as they go. Async-signal-safe when
// `put` is.
template <class Put>
bool putAll(iovec* parts, int count, Put put) {
    for (;;) {
        // Empty buffers are passed over, so a call is made only while something is left to write.
        while (count > 0 && parts->iov_len == 0) {
            ++parts;
            --count;
        }
        if (count == 0) return true;
        ssize_t n = put(parts, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        auto done = static_cast<size_t>(n);
        while (count > 0 && done >= parts->iov_len) {
            done -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + done;
            parts->iov_len -= done;
        }
    }
}

// One buffer as the single entry of a vector.
iovec onePart(const void* data, size_t size) { return {const_cast<void*>(data), size}; }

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
    iovec part = onePart(data, size);
    return putAll(&part, 1, [fd](const iovec* p, int) { return ::write(fd, p->iov_base, p->iov_len); });
}

bool writevAll(int fd, iovec* parts, int count) {
    return putAll(parts, count, [fd](const iovec* p, int n) { return ::writev(fd, p, n); });
}

bool sendAll(int fd, const void* data, size_t size) {
    iovec part = onePart(data, size);
    // No SIGPIPE: a peer that has gone shows as an error, never ends the process.
    return putAll(&part, 1, [fd](const iovec* p, int) { return ::send(fd, p->iov_base, p->iov_len, MSG_NOSIGNAL); });
}

ssize_t readAll(int fd, void* data, size_t size) {
    return getAll(data, size, [fd](uint8_t* p, size_t n, size_t) { return ::read(fd, p, n); });
}

ssize_t readAllWithin(int fd, void* data, size_t size, int timeoutMs) {
    return getAll(data, size, [fd, timeoutMs](uint8_t* p, size_t n, size_t) -> ssize_t {
        struct pollfd ready = {fd, POLLIN, 0};
        int rc = ::poll(&ready, 1, timeoutMs < 0 ? -1 : timeoutMs);
        if (rc == 0) errno = ETIMEDOUT;
        if (rc <= 0) return -1;  // an interrupted wait is begun again
        return ::read(fd, p, n);
    });
}

bool pwriteAll(int fd, const void* data, size_t size, uint64_t offset) {
    iovec part = onePart(data, size);
    return putAll(&part, 1, [fd, &offset](const iovec* p, int) -> ssize_t {
        ssize_t n = ::pwrite(fd, p->iov_base, p->iov_len, static_cast<off_t>(offset));
        if (n == 0) errno = EIO;  // nothing more can be written there: never ask again
        if (n <= 0) return -1;
        offset += static_cast<uint64_t>(n);
        return n;
    });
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

}  // namespace norda
