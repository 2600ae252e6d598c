// Removal of the hidden temporary output when the run is ended by a signal (kill, Ctrl-C, a
// closed terminal): the handler removes the one registered file and lets the signal end the
// process with its usual status.
#pragma once

#include <csignal>

namespace kazseal {

// While it exists, SIGTERM, SIGINT and SIGHUP (those not ignored when it was made) remove the
// path given to arm(), then end the process with the signal. One exists at a time.
class SignalCleanup {
public:
    SignalCleanup();
    SignalCleanup(const SignalCleanup&) = delete;
    SignalCleanup& operator=(const SignalCleanup&) = delete;
    ~SignalCleanup();  // the earlier dispositions come back

    // `path` must stay valid until disarm() or the end of this object.
    void arm(const char* path);
    void disarm();

private:
    struct sigaction previous_[3] = {};
    bool installed_[3] = {};
};

// Holds SIGTERM, SIGINT and SIGHUP back for its lifetime, so that a file and the path the
// handler would remove change together (creation, rename, removal).
class SignalBlock {
public:
    SignalBlock();
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;
    ~SignalBlock();

private:
    sigset_t previous_{};
};

}  // namespace kazseal
