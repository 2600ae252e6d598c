// The terminating-signal handler of the output file. A handler can only reach process-wide
// state, so the registered path is the one global here; everything it calls is async-signal-safe.
#include "signal_cleanup.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kazseal {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<const char*> armedPath{nullptr};

extern "C" void removeAndEnd(int sig) {
    int savedErrno = errno;
    if (const char* path = armedPath.exchange(nullptr)) ::unlink(path);
    // The signal is held back until the handler returns; then its default action ends the process.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
    errno = savedErrno;
}

sigset_t terminatingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals) sigaddset(&set, sig);
    return set;
}

}  // namespace

SignalCleanup::SignalCleanup() {
    struct sigaction handler {};
    handler.sa_handler = removeAndEnd;
    handler.sa_mask = terminatingSignals();
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        if (sigaction(kSignals[i], nullptr, &previous_[i]) != 0) continue;
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (previous_[i].sa_handler == SIG_IGN) continue;
        installed_[i] = sigaction(kSignals[i], &handler, nullptr) == 0;
    }
}

SignalCleanup::~SignalCleanup() {
    disarm();
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        if (installed_[i]) sigaction(kSignals[i], &previous_[i], nullptr);
    }
}

void SignalCleanup::arm(const char* path) { armedPath.store(path); }

void SignalCleanup::disarm() { armedPath.store(nullptr); }

SignalBlock::SignalBlock() {
    sigset_t set = terminatingSignals();
    sigprocmask(SIG_BLOCK, &set, &previous_);
}

SignalBlock::~SignalBlock() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace kazseal
