// Sample selection and merging.
#include "counters.h"

#include <algorithm>

namespace simtally {

// Spreads event counts over a fixed number of time samples, doubling the sample length whenever a
// cycle runs past the last one. The sample of a cycle has to be selected before its events are
// counted, because increments go to the current sample. Clearing zeroes the counts but keeps the
// sample length and position.
void Counters::clearSamples() {
    for (auto& s : processor) s.fill(0);
    for (auto& s : vector)
        for (auto& c : s) c.fill(0);
}

void Counters::clearCacheLines() {
    for (auto& cache : cacheLines) {
        cache.count.fill(0);
        cache.highest = -1;
    }
}

void Counters::selectSample(uint64_t cycle) {
    // Nearly every instruction falls in the sample of the one before: no division for it.
    if (cycle >= sampleStart && cycle - sampleStart < sampleLength) return;
    sample = cycle / sampleLength;
    while (sample >= kSamples) {
        // Ascending order makes the in-place merge work, as slot i / 2 is never one still to be
        // read. At length 128, cycle 128000 gives sample 1000, so pairs merge, the length becomes
        // 256 and the cycle lands in sample 500.
        for (size_t i = 0; i < kSamples; i += 2) {
            for (size_t c = 0; c < kColumns; ++c) processor[i / 2][c] = processor[i][c] + processor[i + 1][c];
            for (size_t core = 0; core < kVectorCores; ++core)
                for (size_t k = 0; k < kVectorCounters; ++k)
                    vector[i / 2][core][k] = vector[i][core][k] + vector[i + 1][core][k];
        }
        for (size_t i = kSamples / 2; i < kSamples; ++i) {
            processor[i].fill(0);
            for (auto& c : vector[i]) c.fill(0);
        }
        sampleLength *= 2;
        sample = cycle / sampleLength;
    }
    sampleStart = sample * sampleLength;
}

size_t Counters::completeSamples(uint64_t cycle) const {
    return static_cast<size_t>(std::min<uint64_t>(cycle / sampleLength, kSamples));
}

}  // namespace simtally
