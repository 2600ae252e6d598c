// The terminating signal, handed from the signal thread to the main thread, which wakes at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace amerxd {

class StopRequest {
public:
    void raise(int signal);
    // The signal once one was raised, else 0 after at most boundMs.
    int waitFor(int64_t boundMs);

private:
    std::mutex mutex_;
    std::condition_variable raised_;
    int signal_ = 0;
};

}  // namespace amerxd
