// A run that fails leaves the reports of the run before as they were; one that ends writes its
// own over them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

#include "harness.h"
#include "program.h"
#include "stand_in_run.h"

using namespace simtally_test;

namespace {

constexpr char kTwoCpuStream[] = "HEADER 0\nCONFIG 0 cpus=2\nINST 0 cycle=300 flags=1\nFOOTER 0\n";

struct FailedRun {
    const char* name;
    std::vector<std::string> args;
    const char* stream;  // played by a stand-in whose pid is added with -p; null for none
    std::vector<std::string> standInSwitches;
    int exitCode;
};

// googletest finds this through argument-dependent lookup and prints the case name in place of the
// object's raw bytes.
void PrintTo(const FailedRun& c, std::ostream* os) { *os << c.name; }

// Must stay defined before kFailedRuns, which copies it while being initialized; such objects in
// one file are initialized in order of definition.
const std::string kOwnPid = std::to_string(::getpid());  // no emitter has segments under its keys

const FailedRun kFailedRuns[] = {
    {"NoArguments", {"-C", "-d"}, nullptr, {}, 1},
    {"ExtraArgument", {"-C", "-d", "-p", "4711", "more"}, nullptr, {}, 1},
    {"NoSimulator", {"-C", "-d", "-p", kOwnPid}, nullptr, {}, 255},
    {"CpuBeyondTheStream", {"-C", "-d", "-c", "7"}, kTwoCpuStream, {}, 255},
    {"NegativeCpu", {"-C", "-d", "-c", "-1"}, kTwoCpuStream, {}, 1},
    {"NoFirstRecord", {"-C", "-d"}, kTwoCpuStream, {"--no-header"}, 255},
    {"NoOtherReaders", {"-C", "-d"}, kTwoCpuStream, {"--readers", "2"}, 255},
};

class SimtallyEarlierReports : public ::testing::TestWithParam<FailedRun> {};

TEST_P(SimtallyEarlierReports, StayByteIdenticalAfterAFailedRun) {
    const FailedRun& c = GetParam();
    TempDir dir;
    // The two non-text bytes after the newline make an append, a truncation or a rewrite as text
    // show up in the comparison.
    for (const char* name : kReportNames) writeFile(dir.file(name), std::string("earlier ") + name + "\n\x01\xff");
    std::vector<std::string> args = c.args;
    std::unique_ptr<StandIn> standIn;
    if (c.stream) {
        standIn = std::make_unique<StandIn>(dir, c.stream, c.standInSwitches);
        ASSERT_TRUE(standIn->waitFor("ready"));
        if (!hasSwitch(c.standInSwitches, "--no-header")) {
            ASSERT_TRUE(standIn->waitFor("written"));  // the shortened header wait cannot run out
        }
        args.insert(args.end(), {"-p", standIn->pidText()});
    }
    norda::testing::RunOptions options = inDir(dir.path());
    options.env = kShortSeconds;
    auto result = norda::testing::runProgram("simtally", args, options);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    for (const char* name : kReportNames)
        EXPECT_EQ(readFile(dir.file(name)), std::string("earlier ") + name + "\n\x01\xff") << name;
}

INSTANTIATE_TEST_SUITE_P(Simtally, SimtallyEarlierReports, ::testing::ValuesIn(kFailedRuns),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimtallyEarlierReports, AreReplacedWhenTheRunEnds) {
    // A longer earlier report must not leave its tail behind the new one.
    TempDir dir;
    StandIn standIn(dir, kTwoCpuStream);
    ASSERT_TRUE(standIn.waitFor("ready"));
    writeFile(dir.file("simtally_ppc.out"), std::string(100000, 'x'));
    writeFile(dir.file("simtally_cache.out"), std::string(100000, 'x'));
    auto result = norda::testing::runProgram("simtally", {"-C", "-p", standIn.pidText()}, inDir(dir.path()));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::string ppc = readFile(dir.file("simtally_ppc.out"));
    EXPECT_EQ(ppc.rfind("Simtally Creation Time: ", 0), 0u);
    EXPECT_TRUE(has(ppc, "TOTAL CYCLES=300 ")) << ppc;
    // The instruction at cycle 300 lies in the unfinished sample from 256 to 383, so the last
    // printed row, for cycle 256, has no instructions and its shares are nan.
    EXPECT_TRUE(ppc.ends_with("nan 0 0 0 0 0 \n")) << ppc;
    EXPECT_FALSE(has(ppc, "x")) << ppc;
    EXPECT_EQ(
        readFile(dir.file("simtally_cache.out")),
        "Cache line misses by cache:\nIL1 Cache Lines Misses:\nDL1 Cache Lines Misses:\nL2 Cache Lines Misses:\n");
}

}  // namespace
