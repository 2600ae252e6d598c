// What a child writes to a pipe, read by the daemon and logged line by line, control bytes escaped
// (the child runs as the requesting user: its text is the peer's, never trusted as log lines).
#pragma once

#include <string>

#include "support/owned_fd.h"

namespace amerxd {

class PipeLineLogger {
public:
    // Owns the pipe's read end; each line is logged at `level` after `prefix`.
    PipeLineLogger(norda::UniqueFd fd, int level, std::string prefix)
        : fd_(std::move(fd)), level_(level), prefix_(std::move(prefix)) {}
    PipeLineLogger(const PipeLineLogger&) = delete;
    PipeLineLogger& operator=(const PipeLineLogger&) = delete;
    ~PipeLineLogger() = default;

    bool open() const { return fd_.valid(); }
    // Waits at most timeoutMs for output and logs whatever came; false when the wait ran out empty.
    bool pump(int timeoutMs);
    // Logs what is left without waiting (an unfinished last line too) and closes the pipe.
    void finish();

private:
    void take(const char* bytes, size_t count);

    norda::UniqueFd fd_;
    int level_;
    std::string prefix_;
    std::string pending_;
};

}  // namespace amerxd
