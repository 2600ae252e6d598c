// The monotonic clock in milliseconds and the system's wait clock with its test-only second.
#include "wait_time.h"

#include <time.h>

#include <chrono>
#include <cstdlib>

int64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

namespace {

class SystemClock : public WaitClock {
public:
    int64_t nowMs() override { return monotonicMs(); }

    int64_t settingMs(int64_t seconds) override {
        static const int64_t secondMs = [] {
            const char* text = std::getenv("HYBRID_TEST_SECOND_MS");
            long value = text ? std::strtol(text, nullptr, 10) : 1000;
            return static_cast<int64_t>(value >= 1 && value <= 1000 ? value : 1000);
        }();
        return seconds * secondMs;
    }

    int poll(pollfd* fds, nfds_t count, int timeoutMs) override {
        return ::poll(fds, count, timeoutMs < 0 ? -1 : timeoutMs);
    }

    void waitFor(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, int64_t timeoutMs) override {
        changed.wait_for(lock, std::chrono::milliseconds(timeoutMs));
    }

    bool kernelKeepsTime() const override { return true; }
};

}  // namespace

WaitClock& systemClock() {
    // Never destroyed: threads still running at exit may be waiting on it.
    static WaitClock* clock = new SystemClock;
    return *clock;
}
