// Event counters per time sample: processor columns, vector-core counters and, with -C, the
// cache-line miss counts. The run always fits 1000 samples: neighbours merge as it grows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace simtally {

inline constexpr size_t kSamples = 1000;
inline constexpr size_t kVectorCores = 8;
inline constexpr size_t kCacheLines = 40000;
inline constexpr uint64_t kFirstSampleLength = 128;

// Processor columns, in report order.
enum Column : size_t {
    L1I_CACHE_MISS,
    L1I_CACHE_MISS_SUPER,
    L1I_CACHE_MISS_USER,
    L1D_CACHE_MISS,
    L1D_CACHE_MISS_SUPER,
    L1D_CACHE_MISS_USER,
    L2_CACHE_MISS,
    L2_CACHE_MISS_SUPER,
    L2_CACHE_MISS_USER,
    MEM_WRITE,
    MEM_READ,
    DISK_READ,
    DISK_WRITE,
    DISK_SYSTEM,
    KERNEL_INSTS,
    USER_INSTS,
    IDLE_INSTS,
    JIT_INSTS,
    BIT_32_INSTS,
    BIT_64_INSTS,
    UNIQUE_INSTS,
    IPAGE_MISS,
    DPAGE_MISS,
    MEM_DFAULT,
    INST_TYPE_ARITH,
    INST_TYPE_BRANCH,
    INST_TYPE_CACHE,
    INST_TYPE_COMPARE,
    INST_TYPE_CR,
    INST_TYPE_FLOAT_NOTVMX,
    INST_TYPE_LOAD,
    INST_TYPE_LOGICAL,
    INST_TYPE_STORE,
    INST_TYPE_TRANS,
    INST_TYPE_VMX,
    INST_TYPE_VMX_FLOAT,
    INST_TYPE_OTHER,
    ITLB_MISS,
    DTLB_MISS,
    TLB_MISS_INST,
    TLB_MISS_DATA,
    ZELQ_DMA_IN_BYTES,
    kColumns
};

enum VectorCounter : size_t { ZELQ_INSTS, ZELQ_MEM_READ, ZELQ_MEM_WRITE, ZELQ_DMA_BYTES, kVectorCounters };

enum Cache : size_t { IL1, DL1, L2, kCaches };

using ProcessorSample = std::array<uint64_t, kColumns>;
using VectorSample = std::array<std::array<uint64_t, kVectorCounters>, kVectorCores>;

struct CacheLineCounts {
    std::array<uint64_t, kCacheLines> count{};
    int highest = -1;  // no line counted yet
};

struct Counters {
    uint64_t sampleLength = kFirstSampleLength;
    uint64_t sample = 0;       // index of the current cycle's sample
    uint64_t sampleStart = 0;  // its first cycle
    std::array<ProcessorSample, kSamples> processor{};
    std::array<VectorSample, kSamples> vector{};
    std::array<CacheLineCounts, kCaches> cacheLines{};

    void clearSamples();
    void clearCacheLines();
    // Chooses the sample of `cycle`, merging pairs of samples while the cycle lies beyond them.
    void selectSample(uint64_t cycle);
    // Number of samples that ended before `cycle`: the rows of the reports.
    size_t completeSamples(uint64_t cycle) const;

    uint64_t& operator[](Column column) { return processor[sample][column]; }
    uint64_t& core(size_t vectorCore, VectorCounter counter) { return vector[sample][vectorCore][counter]; }
};

}  // namespace simtally
