// Owners for a file descriptor and a stdio stream: closed exactly once, on every path.
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace norda {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    // Gives up ownership without closing.
    int release() { return std::exchange(fd_, -1); }
    // Closes the descriptor held (if any) and takes `fd`.
    void reset(int fd = -1) {
        int old = std::exchange(fd_, fd);
        if (old >= 0) ::close(old);
    }
    // Closes now and says whether close succeeded (errno set when not); the descriptor is gone
    // either way: on Linux a failed close must not be retried.
    bool close() {
        int old = release();
        return old < 0 || ::close(old) == 0;
    }

private:
    int fd_ = -1;
};

class UniqueFile {
public:
    UniqueFile() = default;
    explicit UniqueFile(FILE* file) : file_(file) {}
    UniqueFile(const UniqueFile&) = delete;
    UniqueFile& operator=(const UniqueFile&) = delete;
    UniqueFile(UniqueFile&& other) noexcept : file_(other.release()) {}
    UniqueFile& operator=(UniqueFile&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueFile() { reset(); }

    FILE* get() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }

    FILE* release() { return std::exchange(file_, nullptr); }
    void reset(FILE* file = nullptr) {
        FILE* old = std::exchange(file_, file);
        if (old != nullptr) std::fclose(old);
    }
    // Closes now; false when buffered output could not be written or the close failed (errno
    // set), which is where a full disk shows on output files.
    bool close() {
        FILE* old = release();
        return old == nullptr || std::fclose(old) == 0;
    }

private:
    FILE* file_ = nullptr;
};

// Both ends of a pipe, each owned.
struct PipeEnds {
    UniqueFd read, write;
};

// A new pipe whose ends close at exec; false with errno set when none could be made (then `ends` is
// left as it was).
inline bool openPipe(PipeEnds& ends) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    ends.read.reset(fds[0]);
    ends.write.reset(fds[1]);
    return true;
}

}  // namespace norda
