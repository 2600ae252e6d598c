// PipeLineLogger: poll, read, split at newlines, log escaped.
#include "line_logger.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "framework.h"
#include "request_values.h"

namespace amerxd {
namespace {

// A line longer than this is logged in pieces: a child cannot grow the daemon's buffer without bound.
constexpr size_t kLongestLine = 4096;

}  // namespace

void PipeLineLogger::take(const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] != '\n') pending_ += bytes[i];
        if (bytes[i] == '\n' || pending_.size() == kLongestLine) {
            logAt(level_, prefix_ + printable(pending_, kLongestLine));
            pending_.clear();
        }
    }
}

bool PipeLineLogger::pump(int timeoutMs) {
    if (!fd_) return false;
    pollfd p{fd_.get(), POLLIN, 0};
    int rc = poll(&p, 1, timeoutMs);
    if (rc <= 0) return false;
    char block[4096];
    ssize_t n = read(fd_.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) {
        finish();
        return true;
    }
    take(block, static_cast<size_t>(n));
    return true;
}

void PipeLineLogger::finish() {
    while (fd_) {
        pollfd p{fd_.get(), POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        char block[4096];
        ssize_t n = read(fd_.get(), block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        take(block, static_cast<size_t>(n));
    }
    if (!pending_.empty()) logAt(level_, prefix_ + printable(pending_, kLongestLine));
    pending_.clear();
    fd_.reset();
}

}  // namespace amerxd
