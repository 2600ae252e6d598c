// Datastream out, reply in, for forked children: plain system calls on a local buffer.
#include "child_wire.h"

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "byte_order.h"
#include "gds_ids.h"
#include "gds_socket.h"
#include "support/file_io.h"
#include "wait_time.h"

namespace amerxd {
namespace {

// Encodes a request's variables and reads the reply by hand on one blocking socket. Each variable
// is an 8-byte header (big-endian length with the top bit marking the last one, id, two zero
// bytes) followed by its value. The reader takes exactly the bytes each header announces, with
// this cap on headers and values together.
constexpr size_t kMaxReplyBytes = 1 << 20;

// A short count without an error means the peer closed, which errno would not tell, so it gets its
// own code.
bool readFull(int fd, uint8_t* buf, size_t count, int timeoutMs, int& err) {
    ssize_t got = norda::readAllWithin(fd, buf, count, timeoutMs);
    if (got < 0)
        err = errno;
    else if (static_cast<size_t>(got) < count)
        err = kGDSPeerClosed;
    return got >= 0 && static_cast<size_t>(got) == count;
}

}  // namespace

void appendVariable(std::vector<uint8_t>& out, uint16_t id, const char* text, bool last) {
    size_t length = text != nullptr ? strlen(text) + 1 : 0;
    uint8_t header[8];
    // The length includes the NUL: "42" as the last variable gives 0x80000003.
    store_be32(header, static_cast<uint32_t>(length) | (last ? 0x80000000u : 0));
    store_be16(header + 4, id);
    store_be16(header + 6, 0);
    out.insert(out.end(), header, header + 8);
    if (length > 0) out.insert(out.end(), text, text + length);
}

int childConnect(const sockaddr_in& address, int& err) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        err = errno;
        close(fd);
        return -1;
    }
    return fd;
}

int childReplyWaitMs(int seconds) {
    if (seconds <= 0) return 0;
    // Clamped because the product may exceed the int that poll takes.
    return static_cast<int>(std::min<int64_t>(systemClock().settingMs(seconds), INT_MAX));
}

int childReadReply(int fd, int timeoutMs, int& err) {
    if (timeoutMs <= 0) timeoutMs = -1;
    int rc = 1;
    bool first = true;
    size_t total = 0;
    err = 0;
    for (;;) {
        uint8_t header[8];
        if (!readFull(fd, header, sizeof header, timeoutMs, err)) return -1;
        uint32_t word = load_be32(header);
        uint16_t id = load_be16(header + 4);
        size_t length = word & 0x7fffffffu;
        // Counted before the value is read, so an oversized length is refused at once, and many
        // small variables hit the same cap.
        total += 8 + length;
        if (total > kMaxReplyBytes) {
            err = EPROTO;
            return -1;
        }
        // Keeps at most 31 bytes, so the zero fill always terminates the text; the rest of a
        // longer value is still read, to reach the next header.
        char value[32] = {};
        size_t kept = 0;
        for (size_t left = length; left > 0;) {
            uint8_t piece[256];
            size_t n = left < sizeof piece ? left : sizeof piece;
            if (!readFull(fd, piece, n, timeoutMs, err)) return -1;
            for (size_t i = 0; i < n && kept < sizeof value - 1; ++i) value[kept++] = static_cast<char>(piece[i]);
            left -= n;
        }
        if (first) {
            // The return code is the first variable, with the id's top bit set and one character
            // plus NUL: "1" gives 0, "0" gives -1, anything else 1.
            if ((id & 0x8000) != 0 && length == 2 && value[1] == '\0')
                rc = value[0] == '1' ? 0 : value[0] == '0' ? -1 : 1;
            first = false;
        } else if (id == MERXD_CMD_RSP_ERRNO && err == 0) {
            err = static_cast<int>(strtol(value, nullptr, 10));
        }
        if ((word & 0x80000000u) != 0) return rc;
    }
}

}  // namespace amerxd
