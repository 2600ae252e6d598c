// The shared runner: output capture, input feeding, exit codes, signals and the time-out.
#include "program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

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

namespace {
// The signal numbers set in a /proc/<pid>/status mask line ("SigIgn:\t0000000000001000").
std::vector<int> signalsIn(const std::string& status, const std::string& field) {
    size_t at = status.find(field + ":\t");
    if (at == std::string::npos) return {-1};
    unsigned long long mask = std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
    std::vector<int> set;
    for (int s = 1; s <= 64; ++s)
        if (mask & (1ULL << (s - 1))) set.push_back(s);
    return set;
}
}  // namespace

TEST(RunCommand, ChildStartsWithDefaultSignalsWhateverTheTestInherited) {
    // As under nohup, after '&' in a script, or a test's own handling: ignored and blocked here.
    struct sigaction ignore {
    }, saved[4];
    ignore.sa_handler = SIG_IGN;
    const int signals[4] = {SIGINT, SIGQUIT, SIGPIPE, SIGTERM};
    for (int i = 0; i < 4; ++i) sigaction(signals[i], &ignore, &saved[i]);
    sigset_t block, savedMask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &savedMask);

    auto r = runCommand({"/bin/sh", "-c", "exec cat /proc/self/status"});

    pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
    for (int i = 0; i < 4; ++i) sigaction(signals[i], &saved[i], nullptr);
    std::vector<int> ignored;  // of the four; others may come ignored from whatever started the suite
    for (int s : signalsIn(r.out, "SigIgn"))
        if (s == SIGINT || s == SIGQUIT || s == SIGPIPE || s == SIGTERM || s < 0) ignored.push_back(s);
    EXPECT_EQ(ignored, std::vector<int>{});
    EXPECT_EQ(signalsIn(r.out, "SigBlk"), std::vector<int>{});
}
