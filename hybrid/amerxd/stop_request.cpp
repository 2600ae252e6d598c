// StopRequest: one condition variable and the signal it guards.
#include "stop_request.h"

#include <chrono>

namespace amerxd {

void StopRequest::raise(int signal) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (signal_ == 0) signal_ = signal;
    raised_.notify_all();
}

int StopRequest::waitFor(int64_t boundMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    raised_.wait_for(lock, std::chrono::milliseconds(boundMs), [&] { return signal_ != 0; });
    return signal_;
}

}  // namespace amerxd
