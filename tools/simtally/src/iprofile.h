// The instruction profile (one entry per distinct physical and effective address, with fetch and
// cache-miss counts) and the table of processes that loaded the JIT library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "hash2.h"

namespace simtally {

inline constexpr uint32_t kWordUnset = 0xFFFFFFFF;
inline constexpr int32_t kLineUnset = -1;

struct ProfileEntry : HashNode {
    uint32_t word = kWordUnset;
    uint64_t fetches = 0;
    uint64_t icacheMisses = 0;
    uint64_t dcacheMisses = 0;
    uint64_t l2Misses = 0;
    int32_t lineIndex = kLineUnset;
    uint64_t executions32 = 0;
    uint64_t executions64 = 0;
    // Sort fields: 0 key A, 1 key B, 2 fetches, 3-5 the miss counts, 6-7 the executions.
    uint64_t field(int number) const override;
};

enum class ProfileResult { Existing, New, OutOfMemory };

class InstructionProfile {
public:
    ProfileResult fetch(uint64_t ea, uint64_t pa, bool miss, int32_t missIndex, bool bit64, uint32_t word);
    void dataMiss(uint64_t ea, uint64_t pa, FILE* out);
    ProfileResult l2Miss(uint64_t ea, uint64_t pa);
    void dump(FILE* out) const;

    const ProfileEntry* entry(uint64_t ea, uint64_t pa) const;
    HASH2* table() { return table_.get(); }

    uint64_t fetched = 0;
    uint64_t repeated = 0;
    uint64_t unique = 0;
    uint64_t icacheMisses = 0;
    uint64_t dcacheMisses = 0;
    uint64_t l2Misses = 0;

private:
    HASH2& used();
    // A new entry of the keys, counted as unique; null after `failure` when memory runs out.
    ProfileEntry* addEntry(uint64_t pa, uint64_t ea, const char* failure);
    std::unique_ptr<HASH2> table_;  // made on first use
};

class JitTable {
public:
    bool add(int32_t pid);  // false when out of memory
    bool contains(int32_t pid) const;
    void remove(int32_t pid);

private:
    std::unique_ptr<HASH2> table_;
};

// Hooks that would inspect JIT code; placeholders in this program.
inline uint32_t JIT_Check(uint64_t, uint64_t) { return 0; }
inline uint64_t JIT_Flush(uint64_t vsid, uint64_t, int32_t) { return vsid; }

}  // namespace simtally
