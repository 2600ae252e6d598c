// Complete-or-nothing replacement of files, and the registry that lets a signal handler remove
// the temporaries of replacements still in progress.
#include "replacement_file.h"

#include "file_io.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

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

constexpr int kMaxLinks = 40;

// The file a path names once symbolic links in its last component are followed, as opening it
// would; a dangling link names the file it would create. 0, or the errno of the failure.
int followLinks(const std::string& path, std::string& target) {
    target = path;
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
        std::vector<char> link(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0) return errno;
        if (static_cast<size_t>(n) >= link.size()) return ENAMETOOLONG;  // the link changed under us
        std::string next(link.data(), static_cast<size_t>(n));
        size_t slash = target.rfind('/');
        if (next.empty() || next[0] == '/' || slash == std::string::npos)
            target = next;
        else
            target = target.substr(0, slash + 1) + next;
    }
    return ELOOP;
}

// Holds every signal off while a path and its entry in the registry change together.
class AllSignalsHeld {
public:
    AllSignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &previous_);
    }
    AllSignalsHeld(const AllSignalsHeld&) = delete;
    AllSignalsHeld& operator=(const AllSignalsHeld&) = delete;
    ~AllSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_{};
};

// An unnamed temporary in `directory`, or -1 with errno set: EOPNOTSUPP when none can be made
// there (the kernel or the file system lacks O_TMPFILE), and a named temporary must serve.
int openUnnamedTemporary(const std::string& directory, size_t nameLength) {
    // The name is given at commit through the descriptor's entry in /proc: without it the file
    // could never be put in place.
    if (::access("/proc/self/fd", X_OK) != 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A kernel that predates O_TMPFILE takes it for O_DIRECTORY and says EISDIR.
        if (errno == EISDIR || errno == EINVAL) errno = EOPNOTSUPP;
        return -1;
    }
    // The name it gets at commit must fit, as a named temporary's has to at open.
    long nameMax = ::fpathconf(fd, _PC_NAME_MAX);
    if (nameMax > 0 && nameLength > static_cast<size_t>(nameMax)) {
        ::close(fd);
        errno = ENAMETOOLONG;
        return -1;
    }
    return fd;
}

// Replaces the "XXXXXX" that ends `name` with letters and digits not easily guessed.
void fillUniqueSuffix(std::string& name) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr uint64_t kCount = sizeof kLetters - 1;
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits))
        bits = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<uint64_t>(::getpid()) << 40);
    for (size_t i = name.size() - 6; i < name.size(); ++i) {
        name[i] = kLetters[bits % kCount];
        bits /= kCount;
    }
}

constexpr int kNamingAttempts = 100;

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
      namePattern_(std::exchange(other.namePattern_, {})), unnamed_(std::exchange(other.unnamed_, false)),
      fd_(std::exchange(other.fd_, -1)), stream_(std::exchange(other.stream_, nullptr)),
      writeError_(std::exchange(other.writeError_, 0)), slot_(std::exchange(other.slot_, -1)),
      failedStep_(std::exchange(other.failedStep_, ReplacementStep::None)) {}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        tempPath_ = std::exchange(other.tempPath_, {});
        namePattern_ = std::exchange(other.namePattern_, {});
        unnamed_ = std::exchange(other.unnamed_, false);
        fd_ = std::exchange(other.fd_, -1);
        stream_ = std::exchange(other.stream_, nullptr);
        writeError_ = std::exchange(other.writeError_, 0);
        slot_ = std::exchange(other.slot_, -1);
        failedStep_ = std::exchange(other.failedStep_, ReplacementStep::None);
    }
    return *this;
}

bool ReplacementFile::open(const std::string& target, mode_t mode) {
    ReplacementOptions options;
    options.mode = mode;
    return open(target, options);
}

bool ReplacementFile::open(const std::string& target, const ReplacementOptions& options) {
    discard();
    installTemporaryCleanup();
    failedStep_ = ReplacementStep::None;
    target_ = target;
    if (options.followLinks) {
        if (int error = followLinks(target, target_); error != 0) {
            errno = error;
            return fail(ReplacementStep::Resolve);
        }
    }
    const std::string directory = directoryOf(target_);
    std::string pattern = directory + "/." + baseOf(target_).substr(0, options.nameBytes) + ".XXXXXX";
    int fd = -1;
    int error = EOPNOTSUPP;
    if (options.unnamedTemporary) {
        fd = openUnnamedTemporary(directory, pattern.size() - directory.size() - 1);
        error = errno;
    }
    if (fd >= 0) {
        unnamed_ = true;
        namePattern_ = std::move(pattern);
    } else if (error == EOPNOTSUPP) {
        // No temporary exists that a handler would not know of.
        AllSignalsHeld held;
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        error = errno;
        if (fd >= 0) {
            tempPath_ = pattern;
            slot_ = registerPending(tempPath_);
        }
    }
    if (fd < 0) {
        errno = error;
        return fail(ReplacementStep::Create);
    }
    fd_ = fd;
    if (options.mode && !setMode(*options.mode)) {
        discard();
        return false;
    }
    return true;
}

bool ReplacementFile::setMode(mode_t mode) {
    if (fd() < 0) errno = EBADF;
    if (fd() < 0 || ::fchmod(fd(), mode) != 0) return fail(ReplacementStep::Mode);
    return true;
}

bool ReplacementFile::fail(ReplacementStep step) {
    failedStep_ = step;
    return false;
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

// Links the unnamed temporary into its directory under a fresh name, which the rename then moves
// over the target: a link cannot replace an existing name. False with errno set.
bool ReplacementFile::nameUnnamed() {
    char procPath[48];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd());
    for (int attempt = 0; attempt < kNamingAttempts; ++attempt) {
        std::string name = namePattern_;
        fillUniqueSuffix(name);
        // Named and registered together, so that a handler knows of every name there is.
        AllSignalsHeld held;
        if (::linkat(AT_FDCWD, procPath, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            tempPath_ = std::move(name);
            slot_ = registerPending(tempPath_);
            unnamed_ = false;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool ReplacementFile::closeTemporary() {
    bool ok = true;
    int error = 0;
    auto step = [&](bool done, ReplacementStep which) {
        if (!done && ok) {
            ok = false;
            error = errno;
            failedStep_ = which;
        }
    };
    if (stream_ != nullptr) {
        step(std::fflush(stream_) == 0 && !std::ferror(stream_), ReplacementStep::Write);
        step(::fsync(::fileno(stream_)) == 0, ReplacementStep::Sync);
        if (unnamed_ && ok) step(nameUnnamed(), ReplacementStep::Rename);
        step(std::fclose(std::exchange(stream_, nullptr)) == 0, ReplacementStep::Close);
    } else if (fd_ >= 0) {
        step(::fsync(fd_) == 0, ReplacementStep::Sync);
        if (unnamed_ && ok) step(nameUnnamed(), ReplacementStep::Rename);
        step(::close(std::exchange(fd_, -1)) == 0, ReplacementStep::Close);
    } else {
        errno = EBADF;
        step(false, ReplacementStep::Write);
    }
    if (!ok) errno = error;
    return ok;
}

bool ReplacementFile::commit() {
    failedStep_ = ReplacementStep::None;
    if (tempPath_.empty() && !unnamed_) {
        errno = EBADF;
        return fail(ReplacementStep::Write);
    }
    int error = writeError_;
    if (error != 0) failedStep_ = ReplacementStep::Write;
    bool ok = error == 0 && closeTemporary();
    if (error == 0 && !ok) error = errno;
    if (ok) {
        // Renamed and unregistered together, so a handler never removes a name that is gone.
        AllSignalsHeld held;
        if (std::rename(tempPath_.c_str(), target_.c_str()) != 0) {
            ok = false;
            error = errno;
            failedStep_ = ReplacementStep::Rename;
        } else {
            releasePending(slot_);
            slot_ = -1;
            tempPath_.clear();
        }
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
    namePattern_.clear();
    unnamed_ = false;
    writeError_ = 0;
    errno = savedErrno;
}

}  // namespace norda
