// Complete-or-nothing replacement of files, and the registry that lets a signal handler remove
// the temporaries of replacements still in progress.
#include "replacement_file.h"

#include "file_io.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace norda {

namespace {

// A signal handler may not allocate or lock, so pending paths live in fixed slots that are
// claimed and released with atomic state changes only.
enum SlotState : int { kFree, kFilling, kPending, kRemoved };

struct PendingSlot {
    std::atomic<int> state{kFree};
    pid_t owner = 0;  // a forked child shares the slots but must not remove its parent's files
    char path[PATH_MAX] = {};
};

constexpr int kSlotCount = 32;
PendingSlot pendingSlots[kSlotCount];

int registerPending(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlotCount; ++i) {
        int expected = kFree;
        if (!pendingSlots[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(pendingSlots[i].path, path.c_str(), path.size() + 1);
        pendingSlots[i].owner = ::getpid();
        pendingSlots[i].state.store(kPending, std::memory_order_release);
        return i;
    }
    return -1;  // more than kSlotCount at once: still replaced, only not covered on signals
}

void releasePending(int slot) {
    if (slot < 0) return;
    int expected = kPending;
    // A slot a handler has already removed stays retired: its owner cannot tell whether the
    // handler is done with the path.
    pendingSlots[slot].state.compare_exchange_strong(expected, kFree);
}

void onTerminatingSignal(int signo) {
    int savedErrno = errno;
    removePendingTemporaries();
    // SA_RESETHAND has restored the default action and SA_NODEFER leaves the signal unblocked,
    // so raising it again ends the process the way the signal would have.
    ::raise(signo);
    errno = savedErrno;
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void removePendingTemporaries() noexcept {
    pid_t self = ::getpid();
    for (auto& slot : pendingSlots) {
        int expected = kPending;
        if (slot.owner != self) continue;
        if (slot.state.compare_exchange_strong(expected, kRemoved)) ::unlink(slot.path);
    }
}

void installTemporaryCleanup() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        struct sigaction current {};
        if (::sigaction(signo, nullptr, &current) != 0) continue;
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = onTerminatingSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        ::sigaction(signo, &action, nullptr);
    }
}

mode_t ReplacementFile::defaultCreationMode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : target_(std::move(other.target_)), tempPath_(std::exchange(other.tempPath_, {})),
      fd_(std::exchange(other.fd_, -1)), stream_(std::exchange(other.stream_, nullptr)),
      writeError_(std::exchange(other.writeError_, 0)), slot_(std::exchange(other.slot_, -1)) {}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        tempPath_ = std::exchange(other.tempPath_, {});
        fd_ = std::exchange(other.fd_, -1);
        stream_ = std::exchange(other.stream_, nullptr);
        writeError_ = std::exchange(other.writeError_, 0);
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

bool ReplacementFile::open(const std::string& target, mode_t mode) {
    discard();
    installTemporaryCleanup();
    target_ = target;
    std::string pattern = directoryOf(target) + "/." + baseOf(target) + ".XXXXXX";
    // Signals are held off while the name is created and registered, so no temporary exists
    // that a handler would not know of.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    int error = errno;
    if (fd >= 0) {
        tempPath_ = pattern;
        slot_ = registerPending(tempPath_);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) {
        errno = error;
        return false;
    }
    fd_ = fd;
    if (::fchmod(fd_, mode) != 0) {
        discard();
        return false;
    }
    return true;
}

int ReplacementFile::fd() const { return stream_ != nullptr ? ::fileno(stream_) : fd_; }

FILE* ReplacementFile::stream() {
    if (stream_ == nullptr && fd_ >= 0) {
        stream_ = ::fdopen(fd_, "w");
        if (stream_ != nullptr) fd_ = -1;
    }
    return stream_;
}

bool ReplacementFile::write(const void* data, size_t size) {
    if (writeError_ != 0) {
        errno = writeError_;
        return false;
    }
    bool ok = stream_ != nullptr ? std::fwrite(data, 1, size, stream_) == size : fd_ >= 0 && writeAll(fd_, data, size);
    if (!ok) writeError_ = errno != 0 ? errno : EIO;
    return ok;
}

bool ReplacementFile::closeTemporary() {
    bool ok = true;
    int error = 0;
    auto fail = [&](bool step) {
        if (!step && ok) {
            ok = false;
            error = errno;
        }
    };
    if (stream_ != nullptr) {
        fail(std::fflush(stream_) == 0 && !std::ferror(stream_));
        fail(::fsync(::fileno(stream_)) == 0);
        fail(std::fclose(std::exchange(stream_, nullptr)) == 0);
    } else if (fd_ >= 0) {
        fail(::fsync(fd_) == 0);
        fail(::close(std::exchange(fd_, -1)) == 0);
    } else {
        fail(false);
        error = EBADF;
    }
    if (!ok) errno = error;
    return ok;
}

bool ReplacementFile::commit() {
    if (tempPath_.empty()) {
        errno = EBADF;
        return false;
    }
    int error = writeError_;
    bool ok = error == 0 && closeTemporary();
    if (error == 0 && !ok) error = errno;
    if (ok && std::rename(tempPath_.c_str(), target_.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (ok) {
        releasePending(slot_);
        slot_ = -1;
        tempPath_.clear();
    }
    discard();
    if (!ok) errno = error;
    return ok;
}

void ReplacementFile::discard() {
    int savedErrno = errno;
    if (stream_ != nullptr) std::fclose(std::exchange(stream_, nullptr));
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    releasePending(std::exchange(slot_, -1));
    tempPath_.clear();
    writeError_ = 0;
    errno = savedErrno;
}

}  // namespace norda
