// Lines a peer can provoke, one a second per address, on a test clock: the first at once, then counts.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "fake_wait_clock.h"
#include "rate_limited_log.h"

namespace {

struct Recorded {
    std::vector<std::string> lines;
    RateLimitedLog log{[this](int, const std::string& line) { lines.push_back(line); }};
    FakeWaitClock clock;
    void advance(int64_t ms) {
        std::mutex m;
        std::condition_variable cv;
        std::unique_lock<std::mutex> lock(m);
        clock.waitFor(cv, lock, ms);
    }
};

TEST(HybridRateLimitedLog, TheFirstAtOnceThenACountAtMostOnceASecond) {
    Recorded r;
    for (int i = 0; i < 1000; ++i) r.log.log(r.clock, 3, "10.0.0.1", "refused " + std::to_string(i));
    EXPECT_EQ(r.lines, std::vector<std::string>{"refused 0"});
    EXPECT_EQ(r.log.flush(r.clock), 1000);  // the count is due a second after the first line
    r.advance(999);
    EXPECT_EQ(r.log.flush(r.clock), 1);
    EXPECT_EQ(r.lines.size(), 1u);
    r.advance(1);
    r.log.flush(r.clock);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[1], "refused 999 (999 more such lines held back)");
    // Within the second after a count, lines are held again; after a quiet second, the next goes at once.
    r.log.log(r.clock, 3, "10.0.0.1", "again");
    EXPECT_EQ(r.lines.size(), 2u);
    r.advance(1000);
    r.log.flush(r.clock);
    EXPECT_EQ(r.lines.back(), "again (1 more such line held back)");
    r.advance(1000);
    EXPECT_EQ(r.log.flush(r.clock), -1);  // nothing held, the address forgotten
    r.log.log(r.clock, 3, "10.0.0.1", "later");
    EXPECT_EQ(r.lines.back(), "later");
}

TEST(HybridRateLimitedLog, EachAddressHasItsOwnSecond) {
    Recorded r;
    r.log.log(r.clock, 3, "10.0.0.1", "a1");
    r.log.log(r.clock, 3, "10.0.0.2", "b1");
    r.log.log(r.clock, 3, "10.0.0.1", "a2");
    EXPECT_EQ(r.lines, (std::vector<std::string>{"a1", "b1"}));
    r.advance(1000);
    r.log.flush(r.clock);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"a1", "b1", "a2 (1 more such line held back)"}));
}

TEST(HybridRateLimitedLog, AFloodFromManyAddressesSharesOneCount) {
    Recorded r;
    const size_t addresses = RateLimitedLog::kAddresses + 5000;
    for (size_t i = 0; i < addresses; ++i) r.log.log(r.clock, 3, "a" + std::to_string(i), "line " + std::to_string(i));
    // One line for each address followed, one for the first beyond them; the rest are counted.
    EXPECT_EQ(r.lines.size(), RateLimitedLog::kAddresses + 1);
    r.advance(1000);
    r.log.flush(r.clock);
    EXPECT_EQ(r.lines.back(),
              "line " + std::to_string(addresses - 1) + " (4999 more such lines about other addresses held back)");
}

}  // namespace
