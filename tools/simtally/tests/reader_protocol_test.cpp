// simtally against the stand-in emitter: attaching, waiting, flow control, the ends of a run,
// and what the reader leaves in the control block.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "program.h"
#include "stand_in_run.h"

using namespace simtally_test;
using norda::testing::runProgram;

namespace {

constexpr char kShortStream[] = "HEADER 0\n"
                                "CONFIG 0 cpus=2 mem_size=1024 clock_freq=1000 disk_lat=3 cpi=1.5 l1d=128 l1i=64\n"
                                "INST 0 cycle=100 ea=0x100 pa=0x100 flags=1\n"
                                "INST 1 cycle=200 ea=0x104 pa=0x104 flags=1\n"
                                "FOOTER 0\n";

TEST(SimtallyReader, ReadsAStreamToItsFooter) {
    auto o = runAgainstStandIn(kShortStream, {});
    ASSERT_TRUE(o.result.exited) << o.result.err;
    EXPECT_EQ(o.result.exitCode, 0) << o.result.err;
    EXPECT_EQ(o.result.out, "Reader simtally Started\nReader will monitor CPU # 0\nReader simtally Terminated\n");
    EXPECT_TRUE(has(o.result.err, "READER: Reader #0 attached\n"));
    EXPECT_TRUE(has(o.result.err, "READER(0): Reader Found the Header in Emitter Data\n"));
    EXPECT_TRUE(has(o.result.err, "READER: Emitter #0 exiting\nReader simtally Terminated\n"));
    expectSlotGivenBack(o.control);
    EXPECT_EQ(o.control.at("readers_expected"), 0u);
    // Five records leave the writer's next position at 5, while the reader stops on the FOOTER at
    // 4 without stepping past it.
    EXPECT_EQ(o.control.at("writer_position"), 5u);
    EXPECT_EQ(o.control.at("slot0.read"), 4u);
    EXPECT_EQ(o.control.at("slot0.first"), 4u);  // history 0: first follows the read position
    EXPECT_EQ(o.control.at("tmp_min_first"), 4u);
}

TEST(SimtallyReader, RingWrapsUnderFlowControl) {
    // 150,000 instructions between HEADER/CONFIG and FOOTER pass through a 65,536-record ring.
    auto o = runAgainstStandIn("", {}, {"--bench", "150000"});
    ASSERT_EQ(o.result.exitCode, 0) << o.result.err;
    EXPECT_TRUE(has(o.result.out, "Reader simtally Terminated\n"));
    expectSlotGivenBack(o.control);
    // 150,000 instructions plus HEADER, CONFIG and FOOTER make 150,003 records, enough to wrap the
    // ring twice. Positions keep counting upward and are not reduced to ring indexes.
    EXPECT_EQ(o.control.at("writer_position"), 150003u);
    EXPECT_EQ(o.control.at("slot0.read"), 150002u);
    EXPECT_EQ(o.control.at("slot0.first"), 150002u);
}

TEST(SimtallyReader, NoSegmentsAfterFiveTries) {
    TempDir dir;
    // Our own pid: no emitter has segments under its keys.
    norda::testing::RunOptions options = inDir(dir.path());
    // Shortens the program's waits, so the tries do not take their full time.
    options.env = kShortSeconds;
    auto run = runProgram("simtally", {"-p", std::to_string(::getpid())}, options);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_TRUE(has(run.err, "ERROR: shmget returned -1\nERROR: Failed to attach reader\n")) << run.err;
    // A reader looks for segments and must not create them when they are absent.
    EXPECT_FALSE(segmentExists(::getpid()));
}

TEST(SimtallyReader, SegmentsCreatedLateAreFound) {
    // The stand-in makes its segments only once simtally has begun to look for them.
    TempDir dir;
    StandIn standIn(dir, kShortStream, {"--create-after", dir.file("go")});
    Process reader(norda::testing::programCommand("simtally", {"-p", standIn.pidText()}),
                   {.cwd = dir.path(), .stdoutPath = dir.file("out"), .stderrPath = dir.file("err")});
    // The message shows that the search has begun. Creating the segments earlier could let the
    // first try succeed and leave the retry untested.
    ASSERT_TRUE(waitForFileText(dir.file("err"), "READER: Shared Memory Key is ", 60000)) << readFile(dir.file("err"));
    writeFile(dir.file("go"), "");
    ASSERT_TRUE(reader.wait(120000));
    EXPECT_EQ(reader.exitCode(), 0) << readFile(dir.file("err"));
    expectSlotGivenBack(standIn.finish());
}

TEST(SimtallyReader, EleventhReaderIsRefusedAndTakesItsCountBack) {
    auto o = runAgainstStandIn(kShortStream, {}, {"--preattached", "10"});
    EXPECT_EQ(o.result.exitCode, 255);
    EXPECT_TRUE(has(o.result.err, "ERROR: MAXIMUM readers of 10 exceeded\nERROR: Failed to attach reader\n"))
        << o.result.err;
    // The refused reader must undo its own increment, from 11 back to 10. The ten readers before
    // it exist as a count alone, so an active slot here would be one the refused reader had taken.
    EXPECT_EQ(o.control.at("attached"), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(o.control.at("slot" + std::to_string(i) + ".active"), 0u);
}

TEST(SimtallyReader, TooSmallRingIsRefused) {
    auto o = runAgainstStandIn(kShortStream, {}, {"--ring-bytes", "65536"});
    EXPECT_EQ(o.result.exitCode, 255);
    EXPECT_TRUE(has(o.result.err, "ERROR: Failed to attach reader\n")) << o.result.err;
    EXPECT_EQ(o.control.at("attached"), 0u);
}

TEST(SimtallyReader, RingOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing a segment to another user needs root";
    auto o = runAgainstStandIn(kShortStream, {}, {"--foreign-owner"});
    EXPECT_EQ(o.result.exitCode, 255);
    EXPECT_TRUE(has(o.result.err, "ERROR: Failed to attach reader\n")) << o.result.err;
    EXPECT_EQ(o.control.at("attached"), 0u);
}

struct ReadyWaitCase {
    const char* name;
    const char* readersExpected;
    unsigned long long expectedAfter;
};

void PrintTo(const ReadyWaitCase& c, std::ostream* os) { *os << c.name; }

class SimtallyReadyWait : public ::testing::TestWithParam<ReadyWaitCase> {};

// A starting count of 0 does not pass for ready: a reader that was not expected waits as long as
// one whose partner is missing, and both end with 255.
TEST_P(SimtallyReadyWait, CountsDownTwentySecondsThenGivesUp) {
    auto o = runAgainstStandIn(kShortStream, {}, {"--readers", GetParam().readersExpected}, 120000, kShortSeconds);
    EXPECT_EQ(o.result.exitCode, 255);
    std::string countdown;
    // Joins the twenty lines from 19 down to 0 into one string, so a missing, repeated or
    // interleaved line fails the check too.
    for (int c = 19; c >= 0; --c)
        countdown +=
            "READER(0): ReadyWait still waiting for all readers to attach (countdown=" + std::to_string(c) + ")\n";
    EXPECT_TRUE(has(o.result.err, countdown + "READER(0): ReadyWait failed waiting 20 seconds for all readers to "
                                              "attach. Exiting...\nREADER: Emitter #0 exiting\n"))
        << o.result.err;
    expectSlotGivenBack(o.control);
    EXPECT_EQ(o.control.at("readers_expected"), GetParam().expectedAfter);
}

INSTANTIATE_TEST_SUITE_P(Simtally, SimtallyReadyWait,
                         ::testing::Values(ReadyWaitCase{"NeverExpected", "0", 0},
                                           ReadyWaitCase{"SecondReaderNeverComes", "2", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimtallyReader, FirstRecordMustBeTheHeader) {
    auto o = runAgainstStandIn(kShortStream, {}, {"--first-tag", "5"});
    // A wrong first record is an error with 255, unlike a wrong record after the header, which
    // ends the run with 0 in FirstRecordAfterHeadersMustBeConfig.
    EXPECT_EQ(o.result.exitCode, 255);
    EXPECT_TRUE(has(o.result.err, "READER(0): Did not find TAG_HEADER (1) found 5 ... Exiting\n")) << o.result.err;
    expectSlotGivenBack(o.control);
}

TEST(SimtallyReader, NoEmitterDataForNinetySeconds) {
    auto o = runAgainstStandIn(kShortStream, {}, {"--no-header"}, 120000, kShortSeconds);
    EXPECT_EQ(o.result.exitCode, 255);
    EXPECT_TRUE(has(o.result.err, "READER(0): waited 90 seconds; no emitter data ... Exiting\n")) << o.result.err;
    expectSlotGivenBack(o.control);
}

TEST(SimtallyReader, FirstRecordAfterHeadersMustBeConfig) {
    // The second HEADER is passed over, so the INST stands where CONFIG is due. The run ends
    // before a CPU to monitor is announced.
    auto o = runAgainstStandIn("HEADER 0\nHEADER 0\nINST 0 cycle=5\nFOOTER 0\n", {});
    EXPECT_EQ(o.result.exitCode, 0);
    EXPECT_TRUE(has(o.result.err, "The first records should be the header and config but got tag=5 (0x5)\n"));
    EXPECT_TRUE(has(o.result.out, "Reader simtally Terminated\n"));
    EXPECT_FALSE(has(o.result.out, "Reader will monitor"));
    expectSlotGivenBack(o.control);
}

TEST(SimtallyReader, UnknownTagEndsTheRun) {
    // sizeof counts the terminating zero and gives 10; 10 + 79 = 89 is the offset just past the
    // CONFIG line (9 + 80 characters). The new record gets position 2, where reading stops. If the
    // CONFIG line changes length, 79 must change with it.
    auto o = runAgainstStandIn(std::string(kShortStream).insert(sizeof "HEADER 0\n" + 79, "6 0\n"), {});
    EXPECT_EQ(o.result.exitCode, 0);
    EXPECT_TRUE(has(o.result.out, "Unknown tag of 6 (0x6) encountered\nReader simtally Terminated\n")) << o.result.out;
    EXPECT_EQ(o.control.at("slot0.read"), 2u);
}

TEST(SimtallyReader, OtherCpusRecordsAreSkipped) {
    // An unknown tag and a FOOTER of CPU 1 do not end a run that monitors CPU 0.
    auto o = runAgainstStandIn("HEADER 0\nCONFIG 0 cpus=2\n6 1\nFOOTER 1\nINST 255 cycle=9\nFOOTER 0\n", {});
    EXPECT_EQ(o.result.exitCode, 0);
    EXPECT_FALSE(has(o.result.out, "Unknown tag"));
    // Position 5 is the FOOTER of CPU 0, so the three records of other CPUs before it were
    // consumed.
    EXPECT_EQ(o.control.at("slot0.read"), 5u);
}

TEST(SimtallyReader, ProgressReaderGoneKeepsTheRunToItsEnd) {
    // Standard output is a pipe whose reading end is closed before simtally writes its first line.
    TempDir dir;
    StandIn standIn(dir, "HEADER 0\nCONFIG 0 cpus=1\nEXEC_LOAD 0 pid=5 path=/bin/tool\nINST 0 cycle=300\nFOOTER 0\n");
    ASSERT_TRUE(standIn.waitFor("ready"));
    std::string fifo = dir.file("progress");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Non-blocking, because a plain open would wait for a writer that does not exist yet. This end
    // must be open when the pipe is opened for output, which would otherwise block in turn.
    // Close-on-exec keeps the child from inheriting a read end, which would hide the broken pipe
    // from it.
    int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(readEnd, 0);
    Process reader(norda::testing::programCommand("simtally", {"-p", standIn.pidText()}),
                   {.cwd = dir.path(), .stdoutPath = fifo, .stderrPath = dir.file("err")});
    ::close(readEnd);
    ASSERT_TRUE(reader.wait(60000));
    // With SIGPIPE at its default action, the first write to the broken pipe would kill the reader
    // before its reports.
    EXPECT_TRUE(reader.exited()) << "signal " << reader.termSignal();
    EXPECT_EQ(reader.exitCode(), 0);
    EXPECT_TRUE(has(readFile(dir.file("simtally_ppc.out")), "TOTAL CYCLES=300 ")) << readFile(dir.file("err"));
    auto control = standIn.finish();
    expectSlotGivenBack(control);
    EXPECT_EQ(control.at("slot0.read"), 4u);
}

// The simulator dies without its FOOTER; its parent (here the test) reaps it at once, or not
// before the reader has ended.
class SimtallySimulatorGone : public ::testing::TestWithParam<bool> {};

TEST_P(SimtallySimulatorGone, EndsTheStreamWithTheReports) {
    TempDir dir;
    StandIn standIn(dir, kShortStream, {"--stall"});
    ASSERT_TRUE(standIn.waitFor("ready"));
    Process reader(norda::testing::programCommand("simtally", {"-p", standIn.pidText()}),
                   {.cwd = dir.path(), .stdoutPath = dir.file("out"), .stderrPath = dir.file("err")});
    // Waiting for the stall makes sure that the records meant to arrive are out before the process
    // is killed.
    ASSERT_TRUE(standIn.waitFor("stalled"));
    // With true the process is reaped and its pid disappears. With false it stays a zombie, which
    // kill(pid, 0) still finds, so that check alone would not tell the reader that the simulator
    // has ended.
    standIn.kill(GetParam());
    ASSERT_TRUE(reader.wait(60000)) << "the reader still waits for a simulator that has gone";
    EXPECT_EQ(reader.exitCode(), 0);
    std::string err = readFile(dir.file("err"));
    EXPECT_TRUE(has(err, "READER(0): the simulator's process " + standIn.pidText() +
                             " has gone away; its stream ends here\nREADER: Emitter #0 exiting\n"))
        << err;
    EXPECT_TRUE(readFile(dir.file("out")).ends_with("Reader will monitor CPU # 0\nReader simtally Terminated\n"));
    // The second INST, at cycle 200, does not arrive, so the total stays at the 100 of the first.
    EXPECT_TRUE(has(readFile(dir.file("simtally_ppc.out")), "TOTAL CYCLES=100 "));
}

INSTANTIATE_TEST_SUITE_P(Simtally, SimtallySimulatorGone, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Reaped" : "NotYetReaped"); });

TEST(SimtallyReader, NoActiveSlotLeftEndsWith255) {
    // The reader's active field is cleared behind its back once it has read three records.
    auto o = runAgainstStandIn(kShortStream, {}, {"--clear-active-at", "3"});
    EXPECT_EQ(o.result.exitCode, 255);
    EXPECT_TRUE(o.result.err.ends_with("ERROR: tmp_min_first == -1, readers:1, first=3, ready=0\n")) << o.result.err;
    EXPECT_FALSE(has(o.result.out, "Terminated")) << o.result.out;
    // Even on this error path the reader must take itself off the count, although its slot no
    // longer looks active.
    EXPECT_EQ(o.control.at("attached"), 0u);
    EXPECT_EQ(o.control.at("readers_expected"), 0u);
}

// Each terminating signal while the reader waits for a record that never comes.
class SimtallySignal : public ::testing::TestWithParam<int> {};

TEST_P(SimtallySignal, WritesReportsOnceAndGivesTheSlotBack) {
    TempDir dir;
    StandIn standIn(dir, kShortStream, {"--stall"});
    ASSERT_TRUE(standIn.waitFor("ready"));
    Process reader(norda::testing::programCommand("simtally", {"-C", "-d", "-p", standIn.pidText()}),
                   {.cwd = dir.path(), .stdoutPath = dir.file("out"), .stderrPath = dir.file("err")});
    // Signalling before this point could hit the reader before it has attached, when there is no
    // slot to give back and nothing to report.
    ASSERT_TRUE(standIn.waitFor("stalled"));
    reader.signal(GetParam());
    ASSERT_TRUE(reader.wait(60000));
    EXPECT_TRUE(reader.exited()) << "signal " << reader.termSignal();
    EXPECT_EQ(reader.exitCode(), 0);
    std::string out = readFile(dir.file("out"));
    EXPECT_TRUE(out.ends_with("Reader will monitor CPU # 0\nReader simtally Terminated\n")) << out;
    std::string ppc = readFile(dir.file("simtally_ppc.out"));
    EXPECT_EQ(ppc.find("Simtally Creation Time"), 0u);
    // A second heading would mean the reports were written twice, for example once for the signal
    // and once more at the normal end.
    EXPECT_EQ(ppc.find("Simtally Creation Time", 1), std::string::npos);
    EXPECT_TRUE(has(ppc, "TOTAL CYCLES=100 "));
    EXPECT_TRUE(has(readFile(dir.file("simtally_zelq.out")), "ZELQ SIMULATION PROFILE"));
    EXPECT_TRUE(has(readFile(dir.file("simtally_cache.out")), "Cache line misses by cache:\n"));
    auto control = standIn.finish();
    expectSlotGivenBack(control);
    // Records 0 to 2 were read; 3 is the position of the one still awaited.
    EXPECT_EQ(control.at("slot0.read"), 3u);
}

// sigabbrev_np is a GNU extension that returns the name without its prefix, so SIGINT gives a test
// ending in INT.
INSTANTIATE_TEST_SUITE_P(Simtally, SimtallySignal,
                         ::testing::Values(SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
