// StopRequest: one condition variable and the signal it guards.
#include "stop_request.h"

namespace amerxd {

void StopRequest::raise(int signal) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (signal_ == 0) signal_ = signal;
    raised_.notify_all();
}

int StopRequest::waitFor(int64_t boundMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    int64_t deadline = clock_.nowMs() + boundMs;
    for (int64_t left = boundMs; signal_ == 0 && left > 0; left = deadline - clock_.nowMs())
        clock_.waitFor(raised_, lock, left);
    return signal_;
}

}  // namespace amerxd
