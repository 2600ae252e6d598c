// Instruction profile counting and its report; the JIT pid set.
#include "iprofile.h"

#include <new>
#include <string>

#include "messages.h"

namespace simtally {

namespace {

// Counts fetches and cache misses per pair of physical and effective address in one HASH2 table,
// and keeps a set of pids in another. Each counting call looks its entry up first: a fetch or L2
// miss adds an absent one, while a data miss just reports it. Run totals rise beside the entries,
// and the dump prints both in bucket order. Key A is the physical address, although the public
// methods take the effective one first. Tables are made on first use, so read-only calls treat a
// null table as empty.
constexpr int kDashes = 81;
constexpr uint64_t kMarkedFetches = 999999;

// A JIT entry's key A: the pid, sign-extended (its key B is 0).
uint64_t pidKey(int32_t pid) { return static_cast<uint64_t>(static_cast<int64_t>(pid)); }

}  // namespace

// Numbers outside 2 to 7 go to the base class, where 0 is key A and anything else key B.
uint64_t ProfileEntry::field(int number) const {
    switch (number) {
    case 2: return fetches;
    case 3: return icacheMisses;
    case 4: return dcacheMisses;
    case 5: return l2Misses;
    case 6: return executions32;
    case 7: return executions64;
    default: return HashNode::field(number);
    }
}

HASH2& InstructionProfile::used() {
    if (!table_) table_ = std::make_unique<HASH2>();
    return *table_;
}

ProfileEntry* InstructionProfile::addEntry(uint64_t pa, uint64_t ea, const char* failure) {
    // Raised before the allocation, so the failure message includes the entry that could not be
    // made.
    ++unique;
    std::unique_ptr<ProfileEntry> entry(new (std::nothrow) ProfileEntry);
    if (!entry) {
        say(stdout, failure, static_cast<long long>(unique), static_cast<long long>(repeated));
        return nullptr;
    }
    entry->keyA = pa;
    entry->keyB = ea;
    // Taken before the move, since the table owns the node afterwards. The pointer stays good
    // while the node is in the table.
    ProfileEntry* added = entry.get();
    used().insert(std::move(entry));
    return added;
}

const ProfileEntry* InstructionProfile::entry(uint64_t ea, uint64_t pa) const {
    return table_ ? static_cast<const ProfileEntry*>(table_->find(pa, ea)) : nullptr;
}

ProfileResult InstructionProfile::fetch(uint64_t ea, uint64_t pa, bool miss, int32_t missIndex, bool bit64,
                                        uint32_t word) {
    HASH2& table = used();
    ++fetched;
    if (miss) ++icacheMisses;
    if (auto* found = static_cast<ProfileEntry*>(table.find(pa, ea))) {
        ++repeated;
        ++found->fetches;
        // An entry made by an L2 miss has no instruction word yet; the first fetch that finds it
        // fills the word in.
        if (found->word == kWordUnset) found->word = word;
        // Each fetch raises one of the two execution counts, so together they equal the entry's
        // fetches.
        ++(bit64 ? found->executions64 : found->executions32);
        if (miss) {
            ++found->icacheMisses;
            // The first known line index is kept; later misses do not change it.
            if (found->lineIndex == kLineUnset) found->lineIndex = missIndex;
        }
        return ProfileResult::Existing;
    }
    ProfileEntry* entry = addEntry(pa, ea, msg::kProfileAllocFailed);
    if (!entry) return ProfileResult::OutOfMemory;
    entry->lineIndex = missIndex;
    entry->word = word;
    entry->fetches = 1;
    entry->icacheMisses = miss ? 1 : 0;
    ++(bit64 ? entry->executions64 : entry->executions32);
    return ProfileResult::New;
}

// The total rises even when no entry matches, so it can exceed the sum over the entries.
void InstructionProfile::dataMiss(uint64_t ea, uint64_t pa, FILE* out) {
    HASH2& table = used();
    ++dcacheMisses;
    if (auto* found = static_cast<ProfileEntry*>(table.find(pa, ea)))
        ++found->dcacheMisses;
    else
        say(out, msg::kDataMissUnknown);
}

ProfileResult InstructionProfile::l2Miss(uint64_t ea, uint64_t pa) {
    HASH2& table = used();
    ++l2Misses;
    if (auto* found = static_cast<ProfileEntry*>(table.find(pa, ea))) {
        ++found->l2Misses;
        return ProfileResult::Existing;
    }
    // An entry made here starts with 0 fetches and an unset word, and is counted in `unique`
    // though nothing has been fetched from it.
    ProfileEntry* entry = addEntry(pa, ea, msg::kL2AllocFailed);
    if (!entry) return ProfileResult::OutOfMemory;
    entry->l2Misses = 1;
    return ProfileResult::New;
}

void InstructionProfile::dump(FILE* out) const {
    if (!table_) return;
    const std::string dashes(kDashes, '-');
    std::fprintf(out, "%s\n", dashes.c_str());
    std::fprintf(out, "DUMPING INSTRUCTION PROFILE TABLE:  TOTAL FETCHED INSTRUCTIONS=%lld UNIQUE=%lld \n",
                 static_cast<long long>(fetched), static_cast<long long>(unique));
    std::fprintf(out, "CACHE STATS: ICACHE_MISSES=%lld DCACHE_MISSES=%lld L2CACHE_MISSES=%lld\n",
                 static_cast<long long>(icacheMisses), static_cast<long long>(dcacheMisses),
                 static_cast<long long>(l2Misses));
    std::fprintf(out, "Entries Added     : %ld\n", static_cast<long>(table_->entriesAdded()));
    std::fprintf(out, "Value Buckets:\n");
    for (size_t bucket = 0; bucket < kHashBuckets; ++bucket) {
        for (const HashNode* node = table_->bucketHead(bucket); node; node = node->chainNext) {
            const auto& e = static_cast<const ProfileEntry&>(*node);
            // The width shown is the one executed more often, with 64 on a tie, which covers
            // entries never fetched. The '!' appears from 1000000 fetches on.
            std::fprintf(out,
                         "EA:0x%016llX VIRT:0x%016llX ICOUNT:%lld ICACHE_MISS:%lld DCACHE_MISS:%lld "
                         "L2CACHE_MISS:%lld IC_IDX:%d %d INST:0x%08X %c\n",
                         static_cast<unsigned long long>(e.keyA), static_cast<unsigned long long>(e.keyB),
                         static_cast<long long>(e.fetches), static_cast<long long>(e.icacheMisses),
                         static_cast<long long>(e.dcacheMisses), static_cast<long long>(e.l2Misses), e.lineIndex,
                         e.executions64 >= e.executions32 ? 64 : 32, e.word, e.fetches > kMarkedFetches ? '!' : ' ');
        }
    }
    std::fprintf(out, "%s\n", dashes.c_str());
    std::fflush(stdout);
}

// Adding a pid again inserts a second node, and one remove takes out one node.
bool JitTable::add(int32_t pid) {
    if (!table_) table_ = std::make_unique<HASH2>();
    std::unique_ptr<HashNode> node(new (std::nothrow) HashNode);
    if (!node) {
        say(stdout, msg::kJitAllocFailed);
        return false;
    }
    node->keyA = pidKey(pid);
    table_->insert(std::move(node));
    return true;
}

// Key B is 0 here because add leaves it at its default.
bool JitTable::contains(int32_t pid) const { return table_ && table_->find(pidKey(pid), 0); }

void JitTable::remove(int32_t pid) {
    // The node handed back is discarded, which frees it. A pid that is not in the set changes
    // nothing.
    if (table_) table_->remove(pidKey(pid), 0);
}

}  // namespace simtally
