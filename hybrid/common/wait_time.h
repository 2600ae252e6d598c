// Waits that the settings give in whole seconds, measured and waited out by a clock that a test can
// replace, so that it sees a time-out run out without the time passing.
#pragma once

#include <poll.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

// Now, in milliseconds of the monotonic clock.
int64_t monotonicMs();

class WaitClock {
public:
    virtual ~WaitClock() = default;

    // Now, in milliseconds; never goes back.
    virtual int64_t nowMs() = 0;
    // How many of this clock's milliseconds `seconds` seconds of a setting last.
    virtual int64_t settingMs(int64_t seconds) = 0;
    // poll(2) for at most `timeoutMs` of this clock (negative: no limit); returns as poll does.
    virtual int poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
    // Waits with `lock` held on `changed` until notified or `timeoutMs` of this clock have passed. The
    // caller then looks at its condition and at nowMs() again, as after any such wait.
    virtual void waitFor(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, int64_t timeoutMs) = 0;
    // Whether a socket's own receive time-out, which the kernel measures, keeps this clock's time;
    // where it does not, a bounded receive first waits through poll.
    virtual bool kernelKeepsTime() const = 0;
};

// The monotonic clock, which the daemon runs on. For tests only: the environment variable
// HYBRID_TEST_SECOND_MS (1 to 1000) makes each second of a setting last that many milliseconds, so
// that an end-to-end test sees a time-out run out without waiting whole seconds. Read once per process.
WaitClock& systemClock();
