// HASH2: a chained hash table keyed by two 64-bit values, with 65536 buckets, per-bucket counts
// and an insertion-ordered list of all nodes. Nodes are owned by the table.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace simtally {

inline constexpr size_t kHashBuckets = 65536;

struct HashNode {
    uint64_t keyA = 0;
    uint64_t keyB = 0;
    HashNode* sortedNext = nullptr;
    HashNode* chainNext = nullptr;
    HashNode* insertPrev = nullptr;
    HashNode* insertNext = nullptr;
    HashNode* sameKeyOlder = nullptr;  // lookup index: the next node with the same keys
    virtual ~HashNode() = default;
    // 64-bit field `number` for sorting: 0 key A, 1 key B, further numbers by node kind.
    virtual uint64_t field(int number) const { return number == 0 ? keyA : keyB; }
};

uint32_t HASH2_Hash(uint64_t a, uint64_t b);

class HASH2 {
public:
    HASH2();
    ~HASH2();
    HASH2(const HASH2&) = delete;
    HASH2& operator=(const HASH2&) = delete;

    void insert(std::unique_ptr<HashNode> node);
    // The node of these keys that a walk of its bucket's chain meets first, or null.
    HashNode* find(uint64_t a, uint64_t b) const;
    // Unlinks that node and hands it to the caller.
    std::unique_ptr<HashNode> remove(uint64_t a, uint64_t b);
    void sortValues(int fieldNumber, FILE* out);
    void printStats(FILE* out) const;

    uint64_t entriesAdded() const { return entriesAdded_; }
    uint32_t bucketCount(size_t bucket) const { return counts_[bucket]; }
    const HashNode* bucketHead(size_t bucket) const { return heads_[bucket]; }
    const HashNode* insertionFirst() const { return first_; }
    const HashNode* insertionLast() const { return last_; }
    const HashNode* sortedFirst() const { return sortedFirst_; }

private:
    // Open-addressed index from keys to the newest node with them, so that finding an entry
    // does not walk chains that grow with the working set.
    size_t slotOf(uint64_t a, uint64_t b) const;
    void indexPut(HashNode* node);
    void indexReplace(HashNode* oldNode, HashNode* newNode);
    void growIndex();

    uint64_t entriesAdded_ = 0;
    std::vector<uint32_t> counts_;
    std::vector<HashNode*> heads_;
    HashNode* first_ = nullptr;
    HashNode* last_ = nullptr;
    HashNode* sortedFirst_ = nullptr;
    HashNode* sortedLast_ = nullptr;

    std::vector<HashNode*> index_;
    size_t indexUsed_ = 0;  // occupied slots, tombstones included
    size_t indexLive_ = 0;
};

}  // namespace simtally
