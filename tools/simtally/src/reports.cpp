// Processor, vector-core and cache-line reports: exact formats of the report files.
#include "reports.h"

#include <ctime>

namespace simtally {

namespace {

// Formats the counters gathered during a run as plain text tables on a stream that the caller
// opens and closes. The processor and vector-core reports print a heading line, then one row per
// complete sample; the cache report lists misses by line index for each cache. Values are printed
// by position, so the headings here must stay in the order of the column indexes, with CYCLE in
// front.
constexpr char kProcessorColumns[] =
    "CYCLE L1I_CACHE_MISS L1I_CACHE_MISS_SUPER L1I_CACHE_MISS_USER L1D_CACHE_MISS L1D_CACHE_MISS_SUPER "
    "L1D_CACHE_MISS_USER L2_CACHE_MISS L2_CACHE_MISS_SUPER L2_CACHE_MISS_USER MEM_WRITE MEM_READ DISK_READ "
    "DISK_WRITE DISK_SYSTEM KERNEL_INSTS USER_INSTS IDLE_INSTS JIT_INSTS BIT_32_INSTS BIT_64_INSTS "
    "UNIQUE_INSTS IPAGE_MISS DPAGE_MISS MEM_DFAULT INST_TYPE_ARITH INST_TYPE_BRANCH INST_TYPE_CACHE "
    "INST_TYPE_COMPARE INST_TYPE_CR INST_TYPE_FLOAT_NOTVMX INST_TYPE_LOAD INST_TYPE_LOGICAL INST_TYPE_STORE "
    "INST_TYPE_TRANS INST_TYPE_VMX INST_TYPE_VMX_FLOAT INST_TYPE_OTHER ITLB_MISS DTLB_MISS TLB_MISS_INST "
    "TLB_MISS_DATA ZELQ_DMA_IN_BYTES \n";

// Percentage of the sample's instructions, in single precision; no instructions gives "nan"
// (spelled out: the sign of a computed 0/0 differs between processors).
void printShare(FILE* out, uint64_t count, uint64_t instructions) {
    if (instructions == 0) {
        std::fputs("nan ", out);
        return;
    }
    // The division is done first, in float: 10 of 40 instructions give 0.25, printed as
    // "25.000000".
    float share = static_cast<float>(count) / static_cast<float>(instructions) * 100.0f;
    std::fprintf(out, "%f ", static_cast<double>(share));
}

}  // namespace

void writeProcessorReport(FILE* out, const Run& run) {
    char when[50] = "";
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // If the local time cannot be had, the text stays empty and the report is still written.
    if (localtime_r(&now, &local)) std::strftime(when, sizeof when, "(%m/%d/%Y @ %X)", &local);
    const SimConfig& c = run.config;
    std::fprintf(out,
                 "Simtally Creation Time: %s\n      Zondrik Configuration:\n------------------------------\n"
                 "          Num CPUS: %d\n          Mem Size: %lld\n   Clock Frequency: %lld\n"
                 "      Disk Latency: %d\n               CPI: %f\n    L1D Block Size: %d\n"
                 "    L1I Block Size: %d\n",
                 when, c.cpus, static_cast<long long>(c.memSize), static_cast<long long>(c.clockFreq), c.diskLatency,
                 static_cast<double>(c.cpi), c.l1dBlockSize, c.l1iBlockSize);
    const Counters& counters = run.counters;
    std::fprintf(out, "\nSIMULATION PROFILE (TOTAL CYCLES=%lld SAMPLE SIZE=%lld):\n",
                 static_cast<long long>(run.currentCycle), static_cast<long long>(counters.sampleLength));
    std::fputs(kProcessorColumns, out);
    // With a sample length of 1000, the rows for r = 0 and r = 1 begin with 1000 and 2000.
    for (size_t r = 0; r < counters.completeSamples(run.currentCycle); ++r) {
        const ProcessorSample& sample = counters.processor[r];
        // The row's last cycle; a sample length that a stream doubled far enough would overflow a signed count.
        std::fprintf(out, "%llu ", static_cast<unsigned long long>(counters.sampleLength) * (r + 1));
        // The base of the shares is kernel plus user instructions; the idle and JIT columns are
        // not added. When both are 0, the INST_TYPE columns of the row all read "nan".
        uint64_t instructions = sample[KERNEL_INSTS] + sample[USER_INSTS];
        for (size_t column = 0; column < kColumns; ++column) {
            // This relies on the INST_TYPE columns being contiguous, from ARITH to OTHER
            // inclusive; a plain count placed between them would be printed as a percentage.
            if (column >= INST_TYPE_ARITH && column <= INST_TYPE_OTHER)
                printShare(out, sample[column], instructions);
            else
                std::fprintf(out, "%lld ", static_cast<long long>(sample[column]));
        }
        std::fputs("\n", out);
    }
}

void writeCacheReport(FILE* out, const Run& run) {
    // Indexed like the counters' cacheLines; if kCaches grew without a new name here, the added
    // entry would be a null pointer.
    static constexpr const char* kHeadings[kCaches] = {"IL1", "DL1", "L2"};
    std::fputs("Cache line misses by cache:\n", out);
    for (size_t cache = 0; cache < kCaches; ++cache) {
        std::fprintf(out, "%s Cache Lines Misses:\n", kHeadings[cache]);
        const CacheLineCounts& lines = run.counters.cacheLines[cache];
        // The highest index is included, and indexes below it without misses are printed too, with
        // 0. A negative highest leaves the heading alone.
        for (int index = 0; index <= lines.highest; ++index)
            std::fprintf(out, "%d %lld\n", index, static_cast<long long>(lines.count[static_cast<size_t>(index)]));
    }
}

void writeVectorCoreReport(FILE* out, const Run& run) {
    const Counters& counters = run.counters;
    std::fprintf(out, "\nZELQ SIMULATION PROFILE (TOTAL CYCLES=%lld SAMPLE SIZE=%lld):\n",
                 static_cast<long long>(run.currentCycle), static_cast<long long>(counters.sampleLength));
    std::fputs("CYCLE ", out);
    // Each %d consumes an argument of its own, so the core number is passed five times.
    for (int core = 0; core < static_cast<int>(kVectorCores); ++core)
        std::fprintf(out, "ZELQ_%d_CPI ZELQ_%d_INSTS ZELQ_%d_MEM_READ ZELQ_%d_MEM_WRITE ZELQ_%d_DMA_BYTES_IN ", core,
                     core, core, core, core);
    std::fputs("\n", out);
    for (size_t r = 0; r < counters.completeSamples(run.currentCycle); ++r) {
        // The row's last cycle; a sample length that a stream doubled far enough would overflow a signed count.
        std::fprintf(out, "%llu ", static_cast<unsigned long long>(counters.sampleLength) * (r + 1));
        // Cores must come in the order of the headings, since the values carry no core number.
        for (const auto& core : counters.vector[r]) {
            // Cycles per instruction are the sample length over this count: 1000 cycles and 400
            // instructions give "2.500000". A core without instructions gets "0.0" instead of a
            // division by zero.
            uint64_t instructions = core[ZELQ_INSTS];
            if (instructions == 0)
                std::fputs("0.0 ", out);
            else
                std::fprintf(
                    out, "%f ",
                    static_cast<double>(static_cast<float>(counters.sampleLength) / static_cast<float>(instructions)));
            std::fprintf(out, "%lld %lld %lld %lld ", static_cast<long long>(instructions),
                         static_cast<long long>(core[ZELQ_MEM_READ]), static_cast<long long>(core[ZELQ_MEM_WRITE]),
                         static_cast<long long>(core[ZELQ_DMA_BYTES]));
        }
        std::fputs("\n", out);
    }
}

}  // namespace simtally
