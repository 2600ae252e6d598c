// The driver's terminating signals and a broken pipe. The handler only records the signal: a
// clean-up run from it would enter the allocator and stdio in the middle of whatever it cut
// short. Blocking calls stay interruptible (no SA_RESTART) and are checked where they return
// EINTR; once a signal has been taken a short periodic timer interrupts any blocking call entered
// afterwards, so the flow always comes to a place that looks, and the run ends there.
#include "run_signals.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_files.h"

namespace zrc {
namespace {

constexpr int kTerminatingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
constexpr int kRecordedSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};
// The timer's signal, which only interrupts; every 20 ms from the first signal taken.
constexpr int kNudgeSignal = SIGALRM;
constexpr long kNudgeIntervalNs = 20L * 1000 * 1000;

// The process-wide signal set-up, made once at start and only read afterwards (the handler reads
// the timer from it).
struct SignalSetup {
    sigset_t startMask;              // the mask the driver started with, for its children
    sigset_t recorded;               // the signals whose handler is installed
    struct sigaction startNudge {};  // the timer signal's disposition at start, for children
    timer_t nudge{};
    bool nudgeMade = false;
    bool installed = false;
    bool ending = false;  // the clean-up has begun
};
SignalSetup setup;

// One bit per signal taken (1 << number); written only by the handler.
volatile sig_atomic_t taken = 0;

constexpr sig_atomic_t bitOf(int sig) { return static_cast<sig_atomic_t>(1) << sig; }

bool terminatingTaken() {
    for (int s : kTerminatingSignals)
        if ((taken & bitOf(s)) != 0) return true;
    return false;
}

extern "C" void recordSignal(int sig) {
    const int savedErrno = errno;
    const bool first = taken == 0;
    taken = taken | bitOf(sig);
    if (first && setup.nudgeMade) {
        const itimerspec every{{0, kNudgeIntervalNs}, {0, kNudgeIntervalNs}};
        ::timer_settime(setup.nudge, 0, &every, nullptr);
    }
    errno = savedErrno;
}

// Its arrival is all it is for: the blocking call it lands in returns EINTR.
extern "C" void interruptOnly(int /*sig*/) {}

void makeNudgeTimer() {
    ::sigaction(kNudgeSignal, nullptr, &setup.startNudge);
    struct sigaction action {};
    action.sa_handler = interruptOnly;
    sigemptyset(&action.sa_mask);
    ::sigaction(kNudgeSignal, &action, nullptr);
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = kNudgeSignal;
    setup.nudgeMade = ::timer_create(CLOCK_MONOTONIC, &event, &setup.nudge) == 0;
}

}  // namespace

void installSignalHandling() {
    // Children inherited as auto-reaped would leave no status to wait for: every failure would read as success.
    std::signal(SIGCHLD, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, nullptr, &setup.startMask);
    sigemptyset(&setup.recorded);
    for (int s : kRecordedSignals) {
        struct sigaction old {};
        ::sigaction(s, nullptr, &old);
        if (old.sa_handler != SIG_IGN) sigaddset(&setup.recorded, s);
    }
    makeNudgeTimer();
    struct sigaction action {};
    action.sa_handler = recordSignal;
    action.sa_mask = setup.recorded;
    action.sa_flags = 0;  // no SA_RESTART: a blocking call returns EINTR and its caller looks
    for (int s : kRecordedSignals)
        if (sigismember(&setup.recorded, s)) ::sigaction(s, &action, nullptr);
    sigset_t open = setup.recorded;
    sigaddset(&open, kNudgeSignal);
    ::sigprocmask(SIG_UNBLOCK, &open, nullptr);
    setup.installed = true;
}

bool signalTaken() { return taken != 0; }

void endIfSignalled() {
    if (taken != 0 && !setup.ending) cleanupAndExit(251);
}

void markRunEnding() { setup.ending = true; }

int exitStatusAfterSignals(int status) { return terminatingTaken() ? 251 : status; }

void exitAfterCleanup(int status) {
    if (!terminatingTaken() && (taken & bitOf(SIGPIPE)) != 0) {
        std::signal(SIGPIPE, SIG_DFL);
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        ::sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
        ::raise(SIGPIPE);
    }
    std::exit(status);
}

int waitForChild(pid_t pid) {
    int status = 0;
    bool passedOn = false;
    for (;;) {
        // A terminal's signals reach the whole process group; a SIGTERM is usually sent to the
        // driver alone, so the component is stopped on its behalf.
        if (!passedOn && (taken & bitOf(SIGTERM)) != 0) {
            ::kill(pid, SIGTERM);
            passedOn = true;
        }
        const pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return 0;
    }
    endIfSignalled();
    return status;
}

SignalsHeldForFork::SignalsHeldForFork() {
    if (!setup.installed) return;
    sigset_t hold = setup.recorded;
    sigaddset(&hold, kNudgeSignal);
    ::sigprocmask(SIG_BLOCK, &hold, &saved_);
}

SignalsHeldForFork::~SignalsHeldForFork() {
    if (setup.installed) ::sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

void restoreChildSignals() {
    if (!setup.installed) return;
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int s : kRecordedSignals)
        if (sigismember(&setup.recorded, s)) ::sigaction(s, &byDefault, nullptr);
    ::sigaction(kNudgeSignal, &setup.startNudge, nullptr);
    ::sigprocmask(SIG_SETMASK, &setup.startMask, nullptr);
}

int openUnlessSignalled(const std::string& path, int flags, mode_t mode) {
    for (;;) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EINTR || signalTaken()) return fd;
    }
}

ssize_t readUnlessSignalled(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, p + got, size - got);
        if (n < 0) {
            if (errno == EINTR && !signalTaken()) continue;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool readToEndUnlessSignalled(int fd, std::size_t maxBytes, std::string& out) {
    constexpr std::size_t kChunk = std::size_t{64} * 1024;
    const std::size_t start = out.size();
    for (;;) {
        const std::size_t have = out.size();
        out.resize(have + kChunk);
        const ssize_t got = readUnlessSignalled(fd, out.data() + have, kChunk);
        out.resize(have + (got > 0 ? static_cast<std::size_t>(got) : 0));
        if (got < 0) return false;
        if (out.size() - start > maxBytes) {
            errno = EFBIG;
            return false;
        }
        if (static_cast<std::size_t>(got) < kChunk) return true;
    }
}

}  // namespace zrc
