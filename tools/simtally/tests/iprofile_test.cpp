// Instruction profile counting, its report, and the JIT pid table.
#include <gtest/gtest.h>

#include "capture.h"
#include "iprofile.h"

using namespace simtally;

namespace {

// Feeds an InstructionProfile fetches and misses for address pairs, then reads back the counters
// of an entry, the totals and the text of dump. The first fetch or L2 miss at a pair creates its
// entry, and later ones update it. Here three fetches give 1 unique and 2 repeated, and the last
// one, which is no miss, must not overwrite line index 12 with -1. The last test turns to the pid
// table, where adds and removes must balance.
TEST(SimtallyIProfile, RepeatedFetchAfterAMissAtItsAddress) {
    InstructionProfile profile;
    EXPECT_EQ(profile.fetch(0x100, 0x2100, false, -1, false, 0x60000000), ProfileResult::New);
    EXPECT_EQ(profile.fetch(0x100, 0x2100, true, 12, false, 0x11111111), ProfileResult::Existing);
    EXPECT_EQ(profile.fetch(0x100, 0x2100, false, -1, false, 0), ProfileResult::Existing);
    const ProfileEntry* e = profile.entry(0x100, 0x2100);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->fetches, 3u);
    EXPECT_EQ(e->icacheMisses, 1u);
    EXPECT_EQ(e->lineIndex, 12);
    EXPECT_EQ(e->word, 0x60000000u);  // set once
    EXPECT_EQ(profile.fetched, 3u);
    EXPECT_EQ(profile.repeated, 2u);
    EXPECT_EQ(profile.unique, 1u);
    EXPECT_EQ(profile.icacheMisses, 1u);
}

TEST(SimtallyIProfile, NewEntryTakesTheGivenLineIndexEvenWithoutAMiss) {
    InstructionProfile profile;
    profile.fetch(0x100, 0x200, false, 7, true, 1);
    EXPECT_EQ(profile.entry(0x100, 0x200)->lineIndex, 7);
    EXPECT_EQ(profile.entry(0x100, 0x200)->icacheMisses, 0u);
    EXPECT_EQ(profile.entry(0x100, 0x200)->executions64, 1u);
}

TEST(SimtallyIProfile, DataAndL2Misses) {
    InstructionProfile profile;
    Capture out;
    // No entry exists yet, so this miss gives the warning and creates nothing, as the New that
    // follows shows. It still counts in the profile's total, which ends at 2 against 1 in the
    // entry.
    profile.dataMiss(0x10, 0x20, out.get());
    EXPECT_EQ(out.text(), "WARNING: IProfileDMiss: No Instruction Found in Hash Table\n");
    EXPECT_EQ(profile.l2Miss(0x10, 0x20), ProfileResult::New);
    EXPECT_EQ(profile.l2Miss(0x10, 0x20), ProfileResult::Existing);
    profile.dataMiss(0x10, 0x20, out.get());
    const ProfileEntry* e = profile.entry(0x10, 0x20);
    EXPECT_EQ(e->l2Misses, 2u);
    EXPECT_EQ(e->dcacheMisses, 1u);
    // An entry created by an L2 miss has neither a fetch nor an instruction word yet.
    EXPECT_EQ(e->fetches, 0u);
    EXPECT_EQ(e->word, kWordUnset);
    EXPECT_EQ(profile.unique, 1u);
    EXPECT_EQ(profile.dcacheMisses, 2u);
}

TEST(SimtallyIProfile, DumpMarksHotEntriesAndPicksTheWiderMode) {
    InstructionProfile profile;
    Capture empty;
    profile.dump(empty.get());
    EXPECT_EQ(empty.text(), "");  // never used: nothing at all

    for (int i = 0; i < 1000000; ++i) profile.fetch(0x4, 0x4, false, -1, false, 0xAB);
    // Two of these four fetches are 64-bit, a tie that prints as 64. The address is fetched second
    // yet listed first, and 4 fetches out of 1,000,004 earn it no hot mark.
    for (int i = 0; i < 4; ++i) profile.fetch(0x0, 0x0, false, -1, i % 2 == 0, 0x12);
    Capture out;
    profile.dump(out.get());
    const std::string dashes(81, '-');
    EXPECT_EQ(out.text(),
              dashes +
                  "\nDUMPING INSTRUCTION PROFILE TABLE:  TOTAL FETCHED INSTRUCTIONS=1000004 UNIQUE=2 \n"
                  "CACHE STATS: ICACHE_MISSES=0 DCACHE_MISSES=0 L2CACHE_MISSES=0\n"
                  "Entries Added     : 2\nValue Buckets:\n"
                  "EA:0x0000000000000000 VIRT:0x0000000000000000 ICOUNT:4 ICACHE_MISS:0 DCACHE_MISS:0 "
                  "L2CACHE_MISS:0 IC_IDX:-1 64 INST:0x00000012  \n"
                  "EA:0x0000000000000004 VIRT:0x0000000000000004 ICOUNT:1000000 ICACHE_MISS:0 DCACHE_MISS:0 "
                  "L2CACHE_MISS:0 IC_IDX:-1 32 INST:0x000000AB !\n" +
                  dashes + "\n");
}

TEST(SimtallyJitTable, PidsLoadedTwiceStayUntilKilledTwice) {
    JitTable jit;
    EXPECT_FALSE(jit.contains(42));
    jit.remove(42);  // nothing to remove
    ASSERT_TRUE(jit.add(42));
    // The second add must be remembered, as a plain set of pids would forget 42 at the first
    // remove.
    ASSERT_TRUE(jit.add(42));
    jit.remove(42);
    EXPECT_TRUE(jit.contains(42));
    jit.remove(42);
    EXPECT_FALSE(jit.contains(42));
    EXPECT_EQ(JIT_Check(1, 2), 0u);
    EXPECT_EQ(JIT_Flush(0x77, 2, 128), 0x77u);
}

}  // namespace
