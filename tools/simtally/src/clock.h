// Time as the reader's waits see it: the real monotonic clock in the program, a clock that runs
// without sleeping in the unit tests.
#pragma once

#include <cstdint>

namespace simtally {

inline constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t now() = 0;  // nanoseconds, never going back
    // Returns at `deadline` or earlier, when a signal interrupts the sleep; callers look again.
    virtual void sleepUntil(int64_t deadline) = 0;
};

Clock& monotonicClock();

// The length of the second the waits count in (attach tries, header wait, ready wait, the check
// that the simulator still runs). Only the tests shorten it, through SIMTALLY_TEST_SECOND_MS.
int64_t waitSecondFromEnvironment();

}  // namespace simtally
