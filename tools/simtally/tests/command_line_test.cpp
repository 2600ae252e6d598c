// simtally's command line and report files, run as a user would run it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "program.h"

using namespace simtally_test;
using norda::testing::runProgram;

namespace {

// Runs the built simtally program in temporary directories and checks its exit status, both output
// streams and the report files it leaves. The parameterised cases all end in the usage text with
// status 1 and differ in which reports exist by then. The two separate tests make opening a report
// fail, which must end with 255 and a message naming that report.
constexpr char kUsageTail[] = " [-c <cpu to monitor> | -C | -d] -p PID\n"
                              "     -c <cpu to monitor> (track statistics for specified CPU - default=0)\n"
                              "     -C (track cache line activity)\n"
                              "     -d (dump instruction profile)\n"
                              "     -l <label> (label for all output files)\n"
                              "     -p <pid> (process id of simulator)\n";

struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> createdEmpty;  // report files left behind, empty
    std::vector<std::string> absent;
};

// A bad option or a missing value ends the program before any report is made, while a zero PID or
// an extra operand is refused only afterwards. That is why "more" is added to otherwise valid
// arguments: the reports get created, yet the program stops at the usage text.
const CommandLineCase kCases[] = {
    {"NoArguments", {}, {"simtally_ppc.out", "simtally_zelq.out"}, {"simtally_cache.out", "simtally_iprof.out"}},
    {"BadOption", {"-x", "-p", "123"}, {}, {"simtally_ppc.out", "simtally_zelq.out"}},
    {"MissingValue", {"-p"}, {}, {"simtally_ppc.out"}},
    {"PidZero", {"-p", "0"}, {"simtally_ppc.out", "simtally_zelq.out"}, {}},
    {"ExtraOperand", {"-p", "4711", "more"}, {"simtally_ppc.out", "simtally_zelq.out"}, {}},
    {"AllReportsOpened",
     {"-C", "-d", "-p", "4711", "more"},
     {"simtally_ppc.out", "simtally_zelq.out", "simtally_cache.out", "simtally_iprof.out"},
     {}},
    {"Label",
     {"-l", "run1", "-p", "4711", "more"},
     {"run1.simtally_ppc.out", "run1.simtally_zelq.out"},
     {"simtally_ppc.out", "simtally_zelq.out"}},
    {"LastLabelCounts",
     {"-l", "run1", "-l", "run2", "-p", "4711", "more"},
     {"run2.simtally_ppc.out", "run2.simtally_zelq.out"},
     {"run1.simtally_ppc.out", "simtally_ppc.out"}},
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in failures instead
// of its raw bytes.
void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class SimtallyCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(SimtallyCommandLine, PrintsUsageAndExitsOne) {
    const CommandLineCase& c = GetParam();
    TempDir dir;
    auto result = runProgram("simtally", c.args, inDir(dir.path()));
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "Reader simtally Started\n");
    // A result of 0 from rfind with position 0 means that the text starts with the line.
    EXPECT_EQ(result.err.rfind("Reader simtally Started\n", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("\nusage: "), std::string::npos) << result.err;
    // Only the end is compared, so the program name printed between "usage: " and this text may
    // vary.
    EXPECT_TRUE(result.err.ends_with(kUsageTail)) << result.err;
    for (const auto& name : c.createdEmpty) {
        EXPECT_TRUE(fileExists(dir.file(name))) << name;
        EXPECT_EQ(readFile(dir.file(name)), "") << name;
    }
    for (const auto& name : c.absent) EXPECT_FALSE(fileExists(dir.file(name))) << name;
}

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Simtally, SimtallyCommandLine, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimtallyReportFiles, UnwritableDirectoryEndsWith255) {
    TempDir dir;
    std::string locked = dir.file("locked"), open = dir.file("open");
    // Mode 0555 lets the user enter the directory but not create files in it.
    ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
    // The umask reduces the mode given to mkdir, for instance 0777 to 0755 under 022, so chmod
    // sets it again.
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ::chmod(open.c_str(), 0777);
    ::chmod(dir.path().c_str(), 0755);
    {
        // The unprivileged user must be able to reach the program at all (it may not, in a
        // checkout below a private directory).
        Process probe(norda::testing::programCommand("simtally", {}),
                      {.cwd = open, .stdoutPath = "/dev/null", .stderrPath = "/dev/null", .asNobody = true});
        ASSERT_TRUE(probe.wait(60000));
        // Without arguments a program that starts ends with the usage status 1; any other status
        // is taken to mean that it could not be run.
        if (probe.exitCode() != 1) GTEST_SKIP() << "the build is out of an unprivileged user's reach";
    }
    // As root the directory's mode would not stop us: run as an unprivileged user then.
    Process run(norda::testing::programCommand("simtally", {"-p", "4711"}),
                {.cwd = locked, .stdoutPath = dir.file("out"), .stderrPath = dir.file("err"), .asNobody = true});
    ASSERT_TRUE(run.wait(60000));
    EXPECT_EQ(run.exitCode(), 255);
    // The processor report is the first one opened, so it is the one named.
    EXPECT_NE(readFile(dir.file("err")).find("Unable to open simtally output file 'simtally_ppc.out'\n"),
              std::string::npos)
        << readFile(dir.file("err"));
}

TEST(SimtallyReportFiles, PlantedSymbolicLinkIsNotFollowed) {
    TempDir dir;
    writeFile(dir.file("victim"), "keep me");
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("simtally_zelq.out").c_str()), 0);
    auto result = runProgram("simtally", {"-p", "4711", "more"}, inDir(dir.path()));
    // The extra operand alone would give 1, so 255 shows that the link stopped the program
    // earlier.
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_NE(result.err.find("Unable to open simtally output file 'simtally_zelq.out'\n"), std::string::npos);
    // Unchanged content shows that the link's target was neither truncated nor written.
    EXPECT_EQ(readFile(dir.file("victim")), "keep me");
}

}  // namespace
