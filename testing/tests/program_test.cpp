// The shared runner: output capture, input feeding, exit codes, signals and the time-out.
#include "program.h"

#include <gtest/gtest.h>

using norda::testing::runCommand;
using norda::testing::RunOptions;

TEST(RunCommand, FeedsInputAndCollectsBothStreams) {
    RunOptions opts;
    opts.input = std::string(200000, 'x');  // larger than a pipe buffer
    auto r = runCommand({"/bin/sh", "-c", "wc -c; echo oops >&2; exit 3"}, opts);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "200000\n");
    EXPECT_EQ(r.err, "oops\n");
}

TEST(RunCommand, ReportsSignalsAndTimeOuts) {
    auto killed = runCommand({"/bin/sh", "-c", "kill -TERM $$"});
    EXPECT_FALSE(killed.exited);
    EXPECT_EQ(killed.signal, SIGTERM);

    RunOptions opts;
    opts.timeoutMs = 200;
    auto slow = runCommand({"/bin/sleep", "30"}, opts);
    EXPECT_TRUE(slow.timedOut);
}

TEST(RunCommand, PassesEnvironmentAndDirectory) {
    RunOptions opts;
    opts.env = {"NORDA_PROBE=42"};
    opts.cwd = "/";
    auto r = runCommand({"/bin/sh", "-c", "echo $NORDA_PROBE; pwd"}, opts);
    EXPECT_EQ(r.out, "42\n/\n");
}
