// The monotonic clock in milliseconds and the test-only scale of setting seconds.
#include "wait_time.h"

#include <time.h>

#include <cstdlib>

int64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t testScaledMs(int64_t seconds) {
    static const int64_t secondMs = [] {
        const char* text = std::getenv("HYBRID_TEST_SECOND_MS");
        long value = text ? std::strtol(text, nullptr, 10) : 1000;
        return static_cast<int64_t>(value >= 1 && value <= 1000 ? value : 1000);
    }();
    return seconds * secondMs;
}
