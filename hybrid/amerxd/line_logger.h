// What a child writes to a pipe, read by the daemon and logged line by line, control bytes escaped
// (the child runs as the requesting user: its text is the peer's, never trusted as log lines).
#pragma once

#include <string>

namespace amerxd {

class PipeLineLogger {
public:
    // Owns the pipe's read end; each line is logged at `level` after `prefix`.
    PipeLineLogger(int fd, int level, std::string prefix) : fd_(fd), level_(level), prefix_(std::move(prefix)) {}
    PipeLineLogger(const PipeLineLogger&) = delete;
    PipeLineLogger& operator=(const PipeLineLogger&) = delete;
    ~PipeLineLogger();

    bool open() const { return fd_ >= 0; }
    // Waits at most timeoutMs for output and logs whatever came; false when the wait ran out empty.
    bool pump(int timeoutMs);
    // Logs what is left without waiting (an unfinished last line too) and closes the pipe.
    void finish();

private:
    void take(const char* bytes, size_t count);
    void closePipe();

    int fd_;
    int level_;
    std::string prefix_;
    std::string pending_;
};

}  // namespace amerxd
