// The terminating signal, handed from the signal thread to the main thread, which wakes at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "wait_time.h"

namespace amerxd {

class StopRequest {
public:
    explicit StopRequest(WaitClock& clock = systemClock()) : clock_(clock) {}

    void raise(int signal);
    // The signal once one was raised (at once, however long the bound), else 0 after boundMs of the clock.
    int waitFor(int64_t boundMs);

private:
    WaitClock& clock_;
    std::mutex mutex_;
    std::condition_variable raised_;
    int signal_ = 0;
};

}  // namespace amerxd
