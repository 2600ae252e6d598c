// Handlers of the signals that end a run.
#include "signals.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "messages.h"
#include "stop_request.h"

namespace simtally {

namespace {

struct HandledSignal {
    int number;
    const char* name;
};

constexpr HandledSignal kHandledSignals[] = {
    {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"}, {SIGTRAP, "SIGTRAP"},
    {SIGABRT, "SIGABRT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},
};

volatile sig_atomic_t g_stopSignal = 0;
eControl* g_control = nullptr;
int g_reader = -1;

// Raised by the processor or by this process itself (abort), rather than sent to it.
bool isFault(int sig, const siginfo_t* info) {
    if (sig == SIGILL || sig == SIGTRAP) return info->si_code > 0;
    if (sig == SIGABRT) return info->si_pid == getpid();
    return false;
}

void onSignal(int sig, siginfo_t* info, void*) {
    if (info && isFault(sig, info)) {
        // Resuming would run the faulting code again; an abandoned slot would stall the writer.
        if (g_control) READER_DetachQuietly(g_control, g_reader);
        signal(sig, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sig);
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        raise(sig);
        return;
    }
    g_stopSignal = sig;
}

}  // namespace

bool stopRequested() { return g_stopSignal != 0; }

void ignoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

void installSignalHandlers(eControl* ec, int reader) {
    g_control = ec;
    g_reader = reader;
    for (const auto& handled : kHandledSignals) {
        struct sigaction action {};
        action.sa_sigaction = onSignal;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        if (sigaction(handled.number, &action, nullptr) != 0) {
            char what[32];
            std::snprintf(what, sizeof what, msg::kSignalFailed, handled.name);
            std::fflush(stdout);
            std::perror(what);
        }
    }
}

void blockTerminatingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const auto& handled : kHandledSignals) sigaddset(&set, handled.number);
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace simtally
