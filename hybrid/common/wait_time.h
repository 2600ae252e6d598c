// Waits that the settings give in whole seconds, in milliseconds of the monotonic clock.
#pragma once

#include <cstdint>

// Now, in milliseconds of the monotonic clock.
int64_t monotonicMs();

// The milliseconds of `seconds` seconds of a setting. For tests only: the environment variable
// HYBRID_TEST_SECOND_MS (1 to 1000) makes each such second last that many milliseconds, so that an
// end-to-end test sees a time-out run out without waiting whole seconds. Read once per process.
int64_t testScaledMs(int64_t seconds);
