// Processor, vector-core and cache-line reports: exact formats of the report files.
#include "reports.h"

#include <ctime>

namespace simtally {

namespace {

constexpr char kProcessorColumns[] =
    "CYCLE L1I_CACHE_MISS L1I_CACHE_MISS_SUPER L1I_CACHE_MISS_USER L1D_CACHE_MISS L1D_CACHE_MISS_SUPER "
    "L1D_CACHE_MISS_USER L2_CACHE_MISS L2_CACHE_MISS_SUPER L2_CACHE_MISS_USER MEM_WRITE MEM_READ DISK_READ "
    "DISK_WRITE DISK_SYSTEM KERNEL_INSTS USER_INSTS IDLE_INSTS JIT_INSTS BIT_32_INSTS BIT_64_INSTS "
    "UNIQUE_INSTS IPAGE_MISS DPAGE_MISS MEM_DFAULT INST_TYPE_ARITH INST_TYPE_BRANCH INST_TYPE_CACHE "
    "INST_TYPE_COMPARE INST_TYPE_CR INST_TYPE_FLOAT_NOTVMX INST_TYPE_LOAD INST_TYPE_LOGICAL INST_TYPE_STORE "
    "INST_TYPE_TRANS INST_TYPE_VMX INST_TYPE_VMX_FLOAT INST_TYPE_OTHER ITLB_MISS DTLB_MISS TLB_MISS_INST "
    "TLB_MISS_DATA ZELQ_DMA_IN_BYTES \n";

constexpr int kVectorCores = 8;

}  // namespace

void writeProcessorReport(FILE* out, const Run& run) {
    char when[50] = "";
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local)) std::strftime(when, sizeof when, "(%m/%d/%Y @ %X)", &local);
    const SimConfig& c = run.config;
    std::fprintf(out,
                 "Simtally Creation Time: %s\n      Zondrik Configuration:\n------------------------------\n"
                 "          Num CPUS: %d\n          Mem Size: %lld\n   Clock Frequency: %lld\n"
                 "      Disk Latency: %d\n               CPI: %f\n    L1D Block Size: %d\n"
                 "    L1I Block Size: %d\n",
                 when, c.cpus, static_cast<long long>(c.memSize), static_cast<long long>(c.clockFreq),
                 c.diskLatency, static_cast<double>(c.cpi), c.l1dBlockSize, c.l1iBlockSize);
    std::fprintf(out, "\nSIMULATION PROFILE (TOTAL CYCLES=%lld SAMPLE SIZE=%lld):\n",
                 static_cast<long long>(run.currentCycle), static_cast<long long>(run.sampleLength));
    std::fputs(kProcessorColumns, out);
}

void writeCacheReport(FILE* out, const Run&) {
    std::fputs("Cache line misses by cache:\n", out);
    for (const char* heading : {"IL1", "DL1", "L2"}) std::fprintf(out, "%s Cache Lines Misses:\n", heading);
}

void writeVectorCoreReport(FILE* out, const Run& run) {
    std::fprintf(out, "\nZELQ SIMULATION PROFILE (TOTAL CYCLES=%lld SAMPLE SIZE=%lld):\n",
                 static_cast<long long>(run.currentCycle), static_cast<long long>(run.sampleLength));
    std::fputs("CYCLE ", out);
    for (int core = 0; core < kVectorCores; ++core)
        std::fprintf(out, "ZELQ_%d_CPI ZELQ_%d_INSTS ZELQ_%d_MEM_READ ZELQ_%d_MEM_WRITE ZELQ_%d_DMA_BYTES_IN ",
                     core, core, core, core, core);
    std::fputs("\n", out);
}

}  // namespace simtally
