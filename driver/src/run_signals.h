// The driver's terminating signals (hang-up, interrupt, quit, terminate) and a broken pipe: a
// handler only records them, whenever they come; the run ends where its main flow looks next.
#pragma once

#include <csignal>
#include <cstddef>
#include <string>
#include <sys/types.h>

namespace zrc {

// Installs the handler for the signals not ignored at start and lets them in at any moment.
void installSignalHandling();
// A signal has been taken and the run must end.
bool signalTaken();
// Ends the run when a signal has been taken: the clean-up, then status 251 (after a broken pipe
// alone, death by SIGPIPE, as the driver would have died without its clean-up). Does nothing
// once the end of the run has begun.
void endIfSignalled();
// The clean-up has begun: it must not be begun again from inside itself.
void markRunEnding();
// How the process ends after its clean-up: a taken signal decides over `status`.
[[noreturn]] void exitAfterCleanup(int status);
// The status the run ends with: 251 once a terminating signal was taken, else `status`.
int exitStatusAfterSignals(int status);

// Waits for the child `pid` and returns its wait status. A signal taken meanwhile (SIGTERM being
// passed on to the child, which a terminal's signals reach by themselves) ends the run once the
// child has gone.
int waitForChild(pid_t pid);

// Keeps the signals out of a fork: the child must not run the driver's handler.
class SignalsHeldForFork {
public:
    SignalsHeldForFork();
    ~SignalsHeldForFork();
    SignalsHeldForFork(const SignalsHeldForFork&) = delete;
    SignalsHeldForFork& operator=(const SignalsHeldForFork&) = delete;

private:
    sigset_t saved_{};
};
// In a child between fork and exec: the dispositions and the mask the driver started with.
// Async-signal-safe.
void restoreChildSignals();

// Blocking calls that a signal must cut short (a FIFO without its other end, a pipe nobody
// reads): an interrupted call is repeated until a signal has been taken, then fails with EINTR.
int openUnlessSignalled(const std::string& path, int flags, mode_t mode = 0);
// Reads until `size` bytes or the end; the count, or -1 with errno set.
ssize_t readUnlessSignalled(int fd, void* data, std::size_t size);
// Appends the rest of the input to `out`, at most `maxBytes`; false on an error (EINTR: a signal).
bool readToEndUnlessSignalled(int fd, std::size_t maxBytes, std::string& out);

}  // namespace zrc
