// Reports that cannot be written completely: simtally run under a file-size limit, so that its
// report writes fail as on a full disk.
#include <gtest/gtest.h>

#include "harness.h"
#include "program.h"
#include "stand_in_run.h"

using namespace simtally_test;

namespace {

constexpr char kStream[] = "HEADER 0\n"
                           "CONFIG 0 cpus=1 mem_size=1024 clock_freq=1000 disk_lat=3 cpi=1.5 l1d=128 l1i=64\n"
                           "INST 0 cycle=100 ea=0x100 pa=0x100 flags=1\n"
                           "FOOTER 0\n";

struct LimitedRun {
    norda::testing::RunResult result;
    ControlDump control;
    std::map<std::string, std::string> reports;
};

// simtally -C -d against the stand-in, every file it writes limited to `limit` bytes.
LimitedRun runLimited(const std::string& limit) {
    TempDir dir;
    StandIn standIn(dir, kStream);
    EXPECT_TRUE(standIn.waitFor("ready"));
    std::vector<std::string> argv{norda::testing::testingDir() + "/simtally/limit-file-size", limit};
    for (const auto& arg : norda::testing::programCommand("simtally", {"-C", "-d", "-p", standIn.pidText()}))
        argv.push_back(arg);
    LimitedRun run;
    run.result = norda::testing::runCommand(argv, inDir(dir.path()));
    run.control = standIn.finish();
    for (const char* name : kReportNames)
        if (fileExists(dir.file(name))) run.reports[name] = readFile(dir.file(name));
    return run;
}

std::string failureLine(const std::string& name) {
    return "ERROR: Unable to write simtally output file '" + name + "': File too large\n";
}

TEST(SimtallyReportWrite, ReportsCutShortEndWith255NamingEachFile) {
    // 150 bytes hold the cache report of this run, but not the processor, vector-core or profile report.
    auto run = runLimited("150");
    ASSERT_TRUE(run.result.exited) << run.result.err;
    EXPECT_EQ(run.result.exitCode, 255) << run.result.err;
    const std::string& err = run.result.err;
    EXPECT_TRUE(err.ends_with("Reader simtally Terminated\n" + failureLine("simtally_ppc.out") +
                              failureLine("simtally_zelq.out") + failureLine("simtally_iprof.out")))
        << err;
    EXPECT_FALSE(has(err, "simtally_cache.out")) << err;
    // Each report was written as far as it could be.
    EXPECT_EQ(run.reports["simtally_ppc.out"].size(), 150u);
    EXPECT_EQ(run.reports["simtally_cache.out"].rfind("Cache line misses by cache:\n", 0), 0u);
    expectSlotGivenBack(run.control);
    EXPECT_EQ(run.control.at("slot0.read"), 3u);
}

TEST(SimtallyReportWrite, RoomForEveryReportEndsWithZero) {
    auto run = runLimited("1000000");
    ASSERT_TRUE(run.result.exited) << run.result.err;
    EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_FALSE(has(run.result.err, "ERROR")) << run.result.err;
    EXPECT_TRUE(run.result.err.ends_with("Reader simtally Terminated\n")) << run.result.err;
    expectSlotGivenBack(run.control);
}

}  // namespace
