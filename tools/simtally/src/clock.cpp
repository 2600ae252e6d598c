// The real clock, and the test-only length of the waits' second.
#include "clock.h"

#include <cstdlib>
#include <ctime>

namespace simtally {

namespace {

class MonotonicClock final : public Clock {
public:
    int64_t now() override {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<int64_t>(t.tv_sec) * kNanosecondsPerSecond + t.tv_nsec;
    }
    void sleepUntil(int64_t deadline) override {
        timespec t{};
        t.tv_sec = static_cast<time_t>(deadline / kNanosecondsPerSecond);
        t.tv_nsec = static_cast<long>(deadline % kNanosecondsPerSecond);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
    }
};

}  // namespace

Clock& monotonicClock() {
    static MonotonicClock clock;
    return clock;
}

int64_t waitSecondFromEnvironment() {
    const char* text = std::getenv("SIMTALLY_TEST_SECOND_MS");
    if (!text || !*text) return kNanosecondsPerSecond;
    char* end = nullptr;
    long milliseconds = std::strtol(text, &end, 10);
    if (*end != '\0' || milliseconds <= 0 || milliseconds > 1000) return kNanosecondsPerSecond;
    return static_cast<int64_t>(milliseconds) * 1'000'000;
}

}  // namespace simtally
