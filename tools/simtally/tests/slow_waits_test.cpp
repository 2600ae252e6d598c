// simtally's waits at their real length, in seconds of wall time. Labelled slow: the default
// suite tests the same waits with a clock that does not sleep and with shortened seconds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "harness.h"
#include "program.h"
#include "stand_in_run.h"

using namespace simtally_test;

namespace {

constexpr char kShortStream[] = "HEADER 0\nCONFIG 0 cpus=1\nFOOTER 0\n";

// The steady clock never goes backwards, so resetting the system time cannot disturb the lower
// bounds checked below.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(SimtallySlowWait, NoSegmentsAfterFiveOneSecondTries) {
    TempDir dir;
    auto started = std::chrono::steady_clock::now();
    // This test process is alive but has set up no segments under its own pid, so each attach
    // attempt fails until simtally gives up.
    auto run = norda::testing::runProgram("simtally", {"-p", std::to_string(::getpid())}, inDir(dir.path()));
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_TRUE(has(run.err, "ERROR: shmget returned -1\nERROR: Failed to attach reader\n")) << run.err;
    // Only a lower bound is checked, half a second under the nominal five, so a slow machine
    // cannot fail it.
    EXPECT_GE(secondsSince(started), 4.5);
}

TEST(SimtallySlowWait, ReadyWaitCountsDownTwentySeconds) {
    auto started = std::chrono::steady_clock::now();
    auto o = runAgainstStandIn(kShortStream, {}, {"--readers", "0"});
    EXPECT_EQ(o.result.exitCode, 255);
    EXPECT_TRUE(has(o.result.err, "(countdown=0)\nREADER(0): ReadyWait failed waiting 20 seconds")) << o.result.err;
    EXPECT_GE(secondsSince(started), 19.5);
    // Giving up must still release the reader slot and the attached count.
    expectSlotGivenBack(o.control);
}

TEST(SimtallySlowWait, NoEmitterDataForNinetySeconds) {
    auto started = std::chrono::steady_clock::now();
    // The run limit is raised from the default 120000 ms to 150000, leaving a minute beyond the
    // 90-second wait.
    auto o = runAgainstStandIn(kShortStream, {}, {"--no-header", "--timeout", "200"}, 150000);
    EXPECT_EQ(o.result.exitCode, 255);
    EXPECT_TRUE(has(o.result.err, "READER(0): waited 90 seconds; no emitter data ... Exiting\n")) << o.result.err;
    EXPECT_GE(secondsSince(started), 89.5);
    expectSlotGivenBack(o.control);
}

}  // namespace
