// Samples and the report rows: merging, complete samples only, single-precision shares.
#include <gtest/gtest.h>

#include <memory>

#include "capture.h"
#include "counters.h"
#include "reports.h"
#include "run.h"

using namespace simtally;

namespace {

// Drives Counters through selectSample to check how cycles map to samples, then fills a Run by
// hand and compares the text the report writers put into a Capture. Samples start 128 cycles long
// and double when a cycle would fall past sample 999. The processor and vector reports print a row
// per complete sample, labelled with the cycle at which it ends. lastLine takes the text's last
// character as a newline and looks back for the one before, so "a\nbc\n" gives "bc"; the text must
// hold at least two characters.
std::string lastLine(const std::string& text) {
    size_t end = text.size() - 1;
    size_t start = text.rfind('\n', end - 1);
    return text.substr(start + 1, end - start - 1);
}

TEST(SimtallyCounters, CycleBeyondTheLastSampleMergesPairs) {
    auto c = std::make_unique<Counters>();
    c->selectSample(5);
    ++(*c)[MEM_READ];
    c->selectSample(129);
    ++(*c)[MEM_READ];
    ++c->core(3, ZELQ_INSTS);
    c->selectSample(999 * 128);
    ++(*c)[MEM_WRITE];
    EXPECT_EQ(c->sampleLength, 128u);
    // Cycle 128,000 would need sample 1000, one too many, so neighbours are added together and the
    // length becomes 256. Old sample 999 moves to 499, and 128,000 / 256 = 500 starts empty.
    c->selectSample(1000 * 128);
    EXPECT_EQ(c->sampleLength, 256u);
    EXPECT_EQ(c->sample, 500u);
    EXPECT_EQ(c->processor[0][MEM_READ], 2u);  // samples 0 and 1 merged
    EXPECT_EQ(c->vector[0][3][ZELQ_INSTS], 1u);
    EXPECT_EQ(c->processor[499][MEM_WRITE], 1u);
    EXPECT_EQ(c->processor[500][MEM_WRITE], 0u);
    // One call may need many doublings: 1,048,576 is the first length at which 1000 samples cover
    // a billion cycles. The quotient is 953.67, hence 953 complete samples.
    c->selectSample(1'000'000'000);
    EXPECT_EQ(c->sampleLength, 1'048'576u);
    EXPECT_EQ(c->completeSamples(1'000'000'000), 953u);
}

TEST(SimtallyCounters, SampleFollowsCyclesBackAndForthAndAcrossMerges) {
    auto c = std::make_unique<Counters>();
    const uint64_t cycles[] = {5,          127,          128,          3, 999 * 128 + 127, 1000 * 128,  999 * 128,
                               127999,     128000 + 255, 128000 + 256, 0, 1'000'000'000,   999'999'999, 998'244'351,
                               998'244'352};
    // A smaller cycle after a larger one must move the sample back. The last two values lie on
    // either side of 952 * 1,048,576.
    for (uint64_t cycle : cycles) {
        c->selectSample(cycle);
        EXPECT_EQ(c->sample, cycle / c->sampleLength) << cycle;
    }
}

TEST(SimtallyReports, RowsHoldOnlyCompleteSamples) {
    auto run = std::make_unique<simtally::Run>();
    run->currentCycle = 127;
    Capture out;
    writeProcessorReport(out.get(), *run);
    EXPECT_TRUE(out.text().ends_with("ZELQ_DMA_IN_BYTES \n"));
}

TEST(SimtallyReports, RowCyclesBeyondTheSignedRangeStayExact) {
    auto run = std::make_unique<simtally::Run>();
    run->counters.sampleLength = uint64_t{1} << 55;
    // This is one cycle short of ending sample 512, so 511 rows are complete and the largest
    // label, 2^64 - 2^55, still fits in 64 bits.
    run->currentCycle = ~uint64_t{0};
    Capture out;
    writeProcessorReport(out.get(), *run);
    std::string text = out.text();
    EXPECT_NE(text.find("\n9223372036854775808 "), std::string::npos);   // row 256: 2^55 * 256
    EXPECT_NE(text.find("\n18410715276690587648 "), std::string::npos);  // row 511, the last complete one
}

TEST(SimtallyReports, InstructionSharesInSinglePrecisionAndNanWithoutInstructions) {
    auto run = std::make_unique<simtally::Run>();
    run->currentCycle = 256;
    ProcessorSample& first = run->counters.processor[0];
    first[KERNEL_INSTS] = 2;
    first[USER_INSTS] = 1;
    first[INST_TYPE_ARITH] = 1;  // 33.333336 in single precision (33.333333 in double)
    first[INST_TYPE_OTHER] = 2;
    first[ZELQ_DMA_IN_BYTES] = 4096;
    Capture out;
    writeProcessorReport(out.get(), *run);
    std::string text = out.text();
    std::string zeros24 = "0 0 0 0 0 0 0 0 0 0 0 0 0 0 ";
    EXPECT_NE(text.find("\n128 " + zeros24 +
                        "2 1 0 0 0 0 0 0 0 0 33.333336 0.000000 0.000000 0.000000 0.000000 "
                        "0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 66.666672 0 0 0 0 4096 \n"),
              std::string::npos)
        << text;
    // The second row has no instructions, so its shares are 0 / 0 and print as nan, while plain
    // counts stay 0.
    EXPECT_EQ(lastLine(text), "256 " + zeros24 + "0 0 0 0 0 0 0 0 0 0 " +
                                  "nan nan nan nan nan nan nan nan nan nan nan nan nan 0 0 0 0 0 ");
}

TEST(SimtallyReports, VectorCoresWithoutInstructionsPrintZeroCpi) {
    auto run = std::make_unique<simtally::Run>();
    run->currentCycle = 128;
    run->counters.vector[0][1][ZELQ_INSTS] = 3;
    run->counters.vector[0][1][ZELQ_DMA_BYTES] = 64;
    Capture out;
    writeVectorCoreReport(out.get(), *run);
    // Each core has five columns led by its cycles per instruction. Core 1 ran 3 instructions in
    // 128 cycles: 128 / 3 = 42.666668.
    EXPECT_EQ(lastLine(out.text()), "128 0.0 0 0 0 0 42.666668 3 0 0 64 0.0 0 0 0 0 0.0 0 0 0 0 0.0 0 0 0 0 "
                                    "0.0 0 0 0 0 0.0 0 0 0 0 0.0 0 0 0 0 ");
}

TEST(SimtallyReports, CacheLinesUpToTheHighestIndexCounted) {
    auto run = std::make_unique<simtally::Run>();
    run->counters.clearCacheLines();
    for (int index : {0, 5, 7, 7}) {
        auto& il1 = run->counters.cacheLines[IL1];
        ++il1.count[static_cast<size_t>(index)];
        // The report takes highest as its last row, so counting by hand must raise it too.
        il1.highest = std::max(il1.highest, index);
    }
    Capture out;
    writeCacheReport(out.get(), *run);
    EXPECT_EQ(out.text(), "Cache line misses by cache:\nIL1 Cache Lines Misses:\n0 1\n1 0\n2 0\n3 0\n4 0\n5 1\n6 0\n"
                          "7 2\nDL1 Cache Lines Misses:\nL2 Cache Lines Misses:\n");
}

}  // namespace
