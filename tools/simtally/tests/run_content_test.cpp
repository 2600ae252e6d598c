// What a run counts and reports, end to end: simtally against the stand-in emitter.
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <regex>
#include <sstream>

#include "harness.h"
#include "program.h"
#include "stand_in_run.h"

using namespace simtally_test;

namespace {

// Counts the lines below the column header. A newline counts when at least one byte follows it, so
// "\nCYCLE A\n1\n2\n" gives 2: the newline that ends the header and the one after "1" each start a
// row, the last one does not. The report must contain the header, as the search starts from it.
size_t rows(const std::string& report) {
    size_t header = report.find("\nCYCLE ");
    size_t count = 0;
    for (size_t at = report.find('\n', header + 1); at != std::string::npos && at + 1 < report.size();
         at = report.find('\n', at + 1))
        ++count;
    return count;
}

// The two records that most streams here begin with. With `cpus=2` the valid CPU numbers are 0 and
// 1, which the tests of `-c` depend on.
constexpr char kConfig[] =
    "HEADER 0\nCONFIG 0 cpus=2 mem_size=1024 clock_freq=1000 disk_lat=3 cpi=1.5 l1d=128 l1i=64\n";

TEST(SimtallyRun, FullContentWithCacheLinesAndProfile) {
    const std::string dir = fixturePath("full_run/");
    auto run = runAgainstStandIn(readFile(dir + "stream.txt"), {"-C", "-d"});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_EQ(run.result.out, readFile(dir + "stdout"));
    for (const char* name : kReportNames) {
        std::string actual = run.reports[name];
        std::string expected = readFile(dir + name);
        if (std::string(name) == "simtally_ppc.out") {
            // The first line holds the time of the run.
            size_t nl = actual.find('\n');
            EXPECT_TRUE(std::regex_match(actual.substr(0, nl),
                                         std::regex(R"(Simtally Creation Time: \(\d\d/\d\d/\d{4} @ \d\d:\d\d:\d\d\))")))
                << actual.substr(0, nl);
            // Both texts are cut just before their first newline, so the comparison below still
            // covers everything after the time.
            actual.erase(0, nl);
            expected.erase(0, expected.find('\n'));
        }
        EXPECT_EQ(actual, expected) << name;
    }
    EXPECT_EQ(run.control.at("slot0.active"), 0u);
}

// A jump to cycle 1000000000 forces the samples to grow from the 128 cycles of a short run to
// 1048576, which is 128 * 8192. 1000000000 / 1048576 is 953.67, so 953 full samples are printed
// and the unfinished one is not.
TEST(SimtallyRun, LongRunMergesSamplesRepeatedly) {
    auto run = runAgainstStandIn(std::string(kConfig) +
                                     "INST 0 cycle=5 flags=1\nZELQ_INST 0 core=0\nINST 0 cycle=1000000000 flags=1\n"
                                     "FOOTER 0\n",
                                 {});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    const std::string& ppc = run.reports["simtally_ppc.out"];
    const std::string& zelq = run.reports["simtally_zelq.out"];
    EXPECT_TRUE(has(ppc, "(TOTAL CYCLES=1000000000 SAMPLE SIZE=1048576)")) << ppc.substr(0, 600);
    EXPECT_TRUE(has(zelq, "(TOTAL CYCLES=1000000000 SAMPLE SIZE=1048576)"));
    EXPECT_EQ(rows(ppc), 953u);
    EXPECT_EQ(rows(zelq), 953u);
    // Both early events ended up in the first merged sample.
    EXPECT_TRUE(has(ppc, "\n1048576 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1 0 0 1 0 1 0 0 0 100.000000 "))
        << ppc.substr(0, 2000);
    EXPECT_TRUE(has(zelq, "\n1048576 1048576.000000 1 0 0 0 0.0 "));
    // A sample without instructions has no percentages: 0 divided by 0 prints as nan.
    EXPECT_TRUE(has(ppc, "\n2097152 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 nan "));
}

// The footer of CPU 0 must not end a run that monitors CPU 1, as the records after it are counted.
// The last instruction is at cycle 400, so three samples of 128 cycles are full (up to 384) and
// the remaining 16 cycles give no row.
TEST(SimtallyRun, MonitorsOnlyTheChosenCpu) {
    auto run = runAgainstStandIn(std::string(kConfig) + "INST 0 cycle=500 flags=1\n"
                                                        "MemRead 0\n"
                                                        "FOOTER 0\n"
                                                        "INST 1 cycle=300 flags=1\n"
                                                        "MemRead 1\nMemRead 1\nMemWrite 255\n"
                                                        "INST 1 cycle=400 flags=1\n"
                                                        "FOOTER 1\n",
                                 {"-c", "1"});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_TRUE(has(run.result.out, "Reader will monitor CPU # 1\n"));
    const std::string& ppc = run.reports["simtally_ppc.out"];
    EXPECT_TRUE(has(ppc, "(TOTAL CYCLES=400 SAMPLE SIZE=128)"));
    EXPECT_EQ(rows(ppc), 3u);
    // CPU 0's instruction at cycle 500 moved nothing; CPU 1's memory records and the all-CPU
    // one count in the sample of its instruction at cycle 300.
    EXPECT_TRUE(has(ppc, "\n384 0 0 0 0 0 0 0 0 0 1 2 0 0 0 0 1 ")) << ppc;
    // The stream has 11 records, two of them from `kConfig`, so the footer of CPU 1 is at position
    // 10, where the reader stops.
    EXPECT_EQ(run.control.at("slot0.read"), 10u);
}

// Cycle 127 is one short of the first sample's end, so the processor report has its header but no
// rows. The profile does not depend on samples and still counts the instruction.
TEST(SimtallyRun, ShortRunHasNoRows) {
    auto run = runAgainstStandIn(std::string(kConfig) + "INST 0 cycle=127 flags=1\nFOOTER 0\n", {"-d"});
    ASSERT_EQ(run.result.exitCode, 0);
    EXPECT_EQ(rows(run.reports["simtally_ppc.out"]), 0u);
    EXPECT_TRUE(has(run.reports["simtally_iprof.out"], "TOTAL FETCHED INSTRUCTIONS=1 UNIQUE=1 \n"));
}

// A memory record alone gives the profile nothing to list, and the run still ends with 0.
TEST(SimtallyRun, ProfileReportStaysEmptyWithoutInstructions) {
    auto run = runAgainstStandIn(std::string(kConfig) + "MemRead 0\nFOOTER 0\n", {"-d"});
    ASSERT_EQ(run.result.exitCode, 0);
    EXPECT_EQ(run.reports["simtally_iprof.out"], "");
}

// The instruction at cycle 200 lies past the first sample's end at 128, so that sample is complete
// and its row can show the miss. The cache report keeps its headings but lists no line for index
// -3.
TEST(SimtallyRun, NegativeCacheIndexCountsTheMissButNoLine) {
    auto run =
        runAgainstStandIn(std::string(kConfig) + "L2_MISS 0 idx=-3\nINST 0 cycle=200 flags=1\nFOOTER 0\n", {"-C"});
    ASSERT_EQ(run.result.exitCode, 0);
    EXPECT_EQ(
        run.reports["simtally_cache.out"],
        "Cache line misses by cache:\nIL1 Cache Lines Misses:\nDL1 Cache Lines Misses:\nL2 Cache Lines Misses:\n");
    EXPECT_TRUE(has(run.reports["simtally_ppc.out"], "\n128 0 0 0 0 0 0 1 0 1 "));
}

// The first sample's row of a processor report, by column name.
std::map<std::string, std::string> firstRow(const std::string& report) {
    // Stays empty when the header or a complete first row is missing, so a caller should check a
    // known column, such as CYCLE, before it trusts the others.
    std::map<std::string, std::string> row;
    size_t header = report.find("\nCYCLE ");
    if (header == std::string::npos) return row;
    size_t headerEnd = report.find('\n', header + 1);
    size_t rowEnd = report.find('\n', headerEnd + 1);
    if (rowEnd == std::string::npos) return row;
    // Names and values are split at blanks and paired by position, so this works as long as no
    // column name or value contains a blank.
    std::istringstream names(report.substr(header + 1, headerEnd - header - 1));
    std::istringstream values(report.substr(headerEnd + 1, rowEnd - headerEnd - 1));
    std::string name, value;
    while (names >> name && values >> value) row[name] = value;
    return row;
}

// Instructions of the first sample and what its row must count; a later instruction closes the sample.
struct Counting {
    const char* name;
    // Cycles in these records must stay below 128, or they would fall outside the sample that is
    // checked.
    std::string records;
    std::map<std::string, std::string> expected;
};

void PrintTo(const Counting& c, std::ostream* os) { *os << c.name; }

// Every column an instruction of the given type flags alone counts in, out of the type columns.
std::map<std::string, std::string> typeColumns(std::initializer_list<const char*> counted) {
    // Starts with the type columns at zero and then raises the counted ones, so a test also fails
    // when an instruction shows up in a column where it does not belong. The cases that use this
    // have one instruction in the sample, hence 100 percent.
    std::map<std::string, std::string> columns;
    for (const char* name : {"ARITH", "BRANCH", "CACHE", "COMPARE", "CR", "FLOAT_NOTVMX", "LOAD", "LOGICAL", "STORE",
                             "TRANS", "VMX", "VMX_FLOAT", "OTHER"})
        columns[std::string("INST_TYPE_") + name] = "0.000000";
    for (const char* name : counted) columns[std::string("INST_TYPE_") + name] = "100.000000";
    return columns;
}

// The flag rows set a single bit each and name the one column it must reach. In the idle rows,
// four instructions at 0x1fff, 0x2000, 0x2fff and 0x3000 give two idle ones, the two ends of the
// range. Without an MSR record the CPU counts as in user state, which the last row uses: its
// address is in the range, yet it is not idle.
const Counting kCountings[] = {
    {"CacheBit", "INST 0 cycle=10 flags=0x4\n", typeColumns({"CACHE"})},
    {"CompareBit", "INST 0 cycle=10 flags=0x8\n", typeColumns({"COMPARE"})},
    {"ConditionRegisterBit", "INST 0 cycle=10 flags=0x10\n", typeColumns({"CR"})},
    {"LogicalBit", "INST 0 cycle=10 flags=0x200\n", typeColumns({"LOGICAL"})},
    {"TranslationBit", "INST 0 cycle=10 flags=0x4000\n", typeColumns({"TRANS"})},
    {"FloatWithoutVector", "INST 0 cycle=10 flags=0x40\n", typeColumns({"FLOAT_NOTVMX"})},
    {"UntypedBitsOnly", "INST 0 cycle=10 flags=0x80\n", typeColumns({"OTHER"})},
    // In supervisor state (MSR bit 14 clear) an instruction at either end of the idle range is idle,
    // one just past its high end is not.
    {"IdleRangeBounds",
     "MSR 0 msr=0\nIDLE_RANGE 0 low=0x2000 high=0x2fff\n"
     "INST 0 cycle=10 pa=0x1fff flags=1\nINST 0 cycle=11 pa=0x2000 flags=1\n"
     "INST 0 cycle=12 pa=0x2fff flags=1\nINST 0 cycle=13 pa=0x3000 flags=1\n",
     {{"KERNEL_INSTS", "4"}, {"USER_INSTS", "0"}, {"IDLE_INSTS", "2"}}},
    {"IdleRangeOfOneAddress",
     "MSR 0 msr=0\nIDLE_RANGE 0 low=0x2000 high=0x2000\nINST 0 cycle=10 pa=0x2000 flags=1\n",
     {{"KERNEL_INSTS", "1"}, {"IDLE_INSTS", "1"}}},
    {"IdleRangeInUserState",
     "IDLE_RANGE 0 low=0x2000 high=0x2fff\nINST 0 cycle=10 pa=0x2fff flags=1\n",
     {{"KERNEL_INSTS", "0"}, {"USER_INSTS", "1"}, {"IDLE_INSTS", "0"}}},
};

class SimtallyCounting : public ::testing::TestWithParam<Counting> {};

TEST_P(SimtallyCounting, FirstSampleCountsEachColumn) {
    const Counting& c = GetParam();
    // The added instruction at cycle 200 closes the sample that ends at 128 and is itself counted
    // in the next one, so the expected values leave it out.
    auto run = runAgainstStandIn(std::string(kConfig) + c.records + "INST 0 cycle=200 flags=1\nFOOTER 0\n", {});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    auto row = firstRow(run.reports["simtally_ppc.out"]);
    // Stops here if the first row is missing or the sample size has changed; the column checks
    // would otherwise report many misleading differences.
    ASSERT_EQ(row["CYCLE"], "128") << run.reports["simtally_ppc.out"];
    for (const auto& [column, value] : c.expected) EXPECT_EQ(row[column], value) << column;
}

INSTANTIATE_TEST_SUITE_P(Simtally, SimtallyCounting, ::testing::ValuesIn(kCountings),
                         [](const auto& info) { return std::string(info.param.name); });

// The line of the instruction profile for the instruction at `address` (EA and PA alike).
std::string profileLine(const std::string& report, const char* address) {
    // The blank after the address makes the match cover the whole number. `address` must be
    // written as the report prints it, with 0x and 16 digits. An address that is not listed gives
    // an empty line, in which the callers' searches fail.
    size_t at = report.find(std::string("EA:") + address + " ");
    return at == std::string::npos ? "" : report.substr(at, report.find('\n', at) - at);
}

TEST(SimtallyRun, InstructionCacheMissCountsOnlyForTheNextInstructionAtItsAddress) {
    // The miss at 0x1000 is forgotten by the instruction at 0x2000 that follows it, so the later
    // instruction at 0x1000 is no miss; the miss at 0x3000 is followed by its own instruction.
    auto run = runAgainstStandIn(std::string(kConfig) + "L1I_MISS 0 ea=0x1000 pa=0x1000 idx=12\n"
                                                        "INST 0 cycle=10 ea=0x2000 pa=0x2000 flags=1\n"
                                                        "INST 0 cycle=11 ea=0x1000 pa=0x1000 flags=1\n"
                                                        "L1I_MISS 0 ea=0x3000 pa=0x3000 idx=7\n"
                                                        "INST 0 cycle=12 ea=0x3000 pa=0x3000 flags=1\n"
                                                        "FOOTER 0\n",
                                 {"-d"});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    const std::string& profile = run.reports["simtally_iprof.out"];
    EXPECT_TRUE(has(profile, "CACHE STATS: ICACHE_MISSES=1 ")) << profile;
    EXPECT_TRUE(has(profileLine(profile, "0x0000000000002000"), " ICACHE_MISS:0 ")) << profile;
    // IC_IDX stays at -1 because no miss was ever tied to this instruction; index 12 of the
    // forgotten miss must not turn up here.
    EXPECT_TRUE(
        has(profileLine(profile, "0x0000000000001000"), " ICACHE_MISS:0 DCACHE_MISS:0 L2CACHE_MISS:0 IC_IDX:-1 "))
        << profile;
    EXPECT_TRUE(
        has(profileLine(profile, "0x0000000000003000"), " ICACHE_MISS:1 DCACHE_MISS:0 L2CACHE_MISS:0 IC_IDX:7 "))
        << profile;
}

// Records and settings that end a run early.
struct EarlyEnd {
    const char* name;
    std::string stream;
    std::vector<std::string> args;
    int exitCode;
    const char* out;  // expected in standard output
    const char* err;  // expected in standard error
};

void PrintTo(const EarlyEnd& c, std::ostream* os) { *os << c.name; }

// The exit codes fall into three groups. A stream that stops making sense (a second CONFIG, an
// unknown tag, no CPUs) ends with 0. A limit broken while reading gives 255, and a bad `-c`
// argument gives 1 with the usage text. Index 40000 appears twice to show that the limit applies
// when `-C` counts cache lines, and CPU 2 is the first one outside a configuration of two.
const EarlyEnd kEarlyEnds[] = {
    {"SecondConfig",
     std::string(kConfig) + "CONFIG 0 cpus=4\nFOOTER 0\n",
     {},
     0,
     "Unknown tag of 21 (0x15) encountered\nReader simtally Terminated\n",
     ""},
    {"UnknownTag",
     std::string(kConfig) + "99 255\nFOOTER 0\n",
     {},
     0,
     "Unknown tag of 99 (0x63) encountered\nReader simtally Terminated\n",
     ""},
    {"CacheIndexOverLimit",
     std::string(kConfig) + "L1D_MISS 0 idx=40000\nFOOTER 0\n",
     {"-C"},
     255,
     "dl1 index = 40000 > MAX 40000\n",
     "READER: Emitter #0 exiting\n"},
    {"CacheIndexOverLimitUncounted",
     std::string(kConfig) + "L1I_MISS 0 idx=40000\nFOOTER 0\n",
     {},
     0,
     "Reader simtally Terminated\n",
     ""},
    {"MonitoredCpuJustBeyondConfig",
     std::string(kConfig) + "FOOTER 0\n",
     {"-c", "2"},
     255,
     "Reader simtally Started\n",
     "ERROR: CPU # 2 to monitor is outside the stream's configuration of 2 CPUs\nREADER: Emitter #0 exiting\n"},
    {"MonitoredCpuFarBeyondConfig",
     std::string(kConfig) + "FOOTER 0\n",
     {"-c", "7"},
     255,
     "Reader simtally Started\n",
     "ERROR: CPU # 7 to monitor is outside the stream's configuration of 2 CPUs\nREADER: Emitter #0 exiting\n"},
    {"MonitoredCpuNotANumber",
     std::string(kConfig) + "FOOTER 0\n",
     {"-c", "one"},
     1,
     "Reader simtally Started\n",
     "ERROR: -c one: the CPU to monitor must be a number of 0 or more\n\nusage: "},
    {"MonitoredCpuNegative",
     std::string(kConfig) + "FOOTER 0\n",
     {"-c", "-1"},
     1,
     "Reader simtally Started\n",
     "ERROR: -c -1: the CPU to monitor must be a number of 0 or more\n\nusage: "},
    {"NoCpus",
     "HEADER 0\nCONFIG 0 cpus=0\nFOOTER 0\n",
     {},
     0,
     "ERROR: failed to allocate the cpu_mode array, cpus=0\n",
     "ERROR: failed to allocate the cpu_mode array"},
};

class SimtallyEarlyEnd : public ::testing::TestWithParam<EarlyEnd> {};

TEST_P(SimtallyEarlyEnd, EndsAndGivesTheSlotBack) {
    const EarlyEnd& c = GetParam();
    auto run = runAgainstStandIn(c.stream, c.args);
    EXPECT_EQ(run.result.exitCode, c.exitCode) << run.result.err;
    EXPECT_TRUE(has(run.result.out, c.out)) << run.result.out;
    EXPECT_TRUE(has(run.result.err, c.err)) << run.result.err;
    // A failed run writes no reports; the others end with the termination line.
    EXPECT_EQ(has(run.result.out, "Reader simtally Terminated\n"), c.exitCode == 0) << run.result.out;
    // Checked for failing runs too, since a slot left active would hold back the smallest first
    // that the readers publish for the writer.
    expectSlotGivenBack(run.control);
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Simtally, SimtallyEarlyEnd, ::testing::ValuesIn(kEarlyEnds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
