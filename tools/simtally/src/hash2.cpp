// The two-key hash table: the bucket chains and lists that the reports walk, plus a private
// lookup index for speed.
#include "hash2.h"

#include <cassert>

namespace simtally {

namespace {

// Keeps each node in a bucket chain, an insertion-ordered list and an open-addressed index at
// once. Insert pushes it on the chain's head, appends it to the list and puts it in its keys'
// index slot; find reads the index alone, and remove has to undo all three. Nodes with equal keys
// are all kept, linked from newest to oldest, so index and chain agree on which comes first.
// Sorting threads a further list through the nodes. One shared dummy node marks index slots whose
// last node was removed.
HashNode tombstoneNode;
HashNode* const kTombstone = &tombstoneNode;  // a removed index slot

uint64_t mix(uint64_t a, uint64_t b) {
    uint64_t x = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull + (a << 6) + (a >> 2));
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return x;
}

}  // namespace

// The low two bits of both keys are dropped, and the mask keeps the result below kHashBuckets.
// Keys 4 and 4 give 8 ^ 1 ^ 2 = 11. Reports walk buckets in order, so another formula would
// reorder their lines.
uint32_t HASH2_Hash(uint64_t a, uint64_t b) {
    return static_cast<uint32_t>((((a >> 2) << 3) ^ (b >> 2) ^ ((a >> 2) << 1)) & 0xFFFF);
}

// The index size has to be a power of two, because slotOf masks with size - 1; doubling keeps it
// so.
HASH2::HASH2() : counts_(kHashBuckets, 0), heads_(kHashBuckets, nullptr), index_(1024, nullptr) {}

HASH2::~HASH2() {
    for (HashNode* node = first_; node;) {
        HashNode* next = node->insertNext;
        delete node;
        node = next;
    }
}

// Gives the slot holding the keys, or the empty slot where they belong. Removed slots are stepped
// over, since the keys may lie behind them. The loop ends because at least half of the slots stay
// null.
size_t HASH2::slotOf(uint64_t a, uint64_t b) const {
    size_t mask = index_.size() - 1;
    for (size_t slot = mix(a, b) & mask;; slot = (slot + 1) & mask) {
        HashNode* there = index_[slot];
        if (!there || (there != kTombstone && there->keyA == a && there->keyB == b)) return slot;
    }
}

void HASH2::growIndex() {
    std::vector<HashNode*> old(index_.size() * 2, nullptr);
    // After the swap `old` holds the previous slots. Tombstones are not carried over, so the used
    // count falls to the live one; older nodes of equal keys stay linked behind the one that is
    // moved.
    old.swap(index_);
    indexUsed_ = indexLive_;
    for (HashNode* node : old)
        if (node && node != kTombstone) index_[slotOf(node->keyA, node->keyB)] = node;
}

void HASH2::indexPut(HashNode* node) {
    // Growing comes before the slot search because it moves the slots. With 1024 slots and 512
    // used, 513 * 2 exceeds 1024 and the index doubles.
    if ((indexUsed_ + 1) * 2 > index_.size()) growIndex();
    size_t slot = slotOf(node->keyA, node->keyB);
    node->sameKeyOlder = index_[slot];
    if (!index_[slot]) {
        ++indexUsed_;
        ++indexLive_;
    }
    index_[slot] = node;
}

void HASH2::indexReplace(HashNode* oldNode, HashNode* newNode) {
    size_t slot = slotOf(oldNode->keyA, oldNode->keyB);
    assert(index_[slot] == oldNode);
    if (newNode) {
        index_[slot] = newNode;
    } else {
        // indexUsed_ stays as it is, since a tombstone still lengthens probes and has to count
        // towards growth.
        index_[slot] = kTombstone;
        --indexLive_;
    }
}

void HASH2::insert(std::unique_ptr<HashNode> owned) {
    HashNode* node = owned.release();
    ++entriesAdded_;
    uint32_t bucket = HASH2_Hash(node->keyA, node->keyB);
    node->chainNext = heads_[bucket];
    heads_[bucket] = node;
    ++counts_[bucket];
    node->insertPrev = last_;
    node->insertNext = nullptr;
    (last_ ? last_->insertNext : first_) = node;
    last_ = node;
    // Chains take new nodes at their head, so the newest node of a key is the one a walk meets.
    indexPut(node);
}

HashNode* HASH2::find(uint64_t a, uint64_t b) const {
    HashNode* node = index_[slotOf(a, b)];
    return node == kTombstone ? nullptr : node;
}

std::unique_ptr<HashNode> HASH2::remove(uint64_t a, uint64_t b) {
    HashNode* node = find(a, b);
    if (!node) return nullptr;
    uint32_t bucket = HASH2_Hash(a, b);
    HashNode** link = &heads_[bucket];
    while (*link != node) link = &(*link)->chainNext;
    *link = node->chainNext;
    --counts_[bucket];
    (node->insertPrev ? node->insertPrev->insertNext : first_) = node->insertNext;
    (node->insertNext ? node->insertNext->insertPrev : last_) = node->insertPrev;
    // The next older node of the same keys takes over the slot, so this has to run before
    // sameKeyOlder is cleared.
    indexReplace(node, node->sameKeyOlder);
    if (sortedFirst_ == node || sortedLast_ == node) sortedFirst_ = sortedLast_ = nullptr;
    node->chainNext = node->insertPrev = node->insertNext = node->sameKeyOlder = node->sortedNext = nullptr;
    return std::unique_ptr<HashNode>(node);
}

// Insertion sort into ascending order, replacing any earlier sorted list. sortedLast_ is the node
// placed most recently, not the tail, and serves as a nearer starting point for larger values.
// Values 5, 9, 7 go to the front, after the last placed node, and in by a search from the front.
void HASH2::sortValues(int fieldNumber, FILE* out) {
    int stickAtFront = 0, startAtLast = 0, startAtFront = 0;
    sortedFirst_ = sortedLast_ = nullptr;
    for (size_t bucket = 0; bucket < kHashBuckets; ++bucket) {
        for (HashNode* node = heads_[bucket]; node; node = node->chainNext) {
            uint64_t value = node->field(fieldNumber);
            if (!sortedFirst_ || value <= sortedFirst_->field(fieldNumber)) {
                node->sortedNext = sortedFirst_;
                sortedFirst_ = node;
                ++stickAtFront;
            } else {
                HashNode* before;
                if (sortedLast_ && value > sortedLast_->field(fieldNumber)) {
                    before = sortedLast_;
                    ++startAtLast;
                } else {
                    before = sortedFirst_;
                    ++startAtFront;
                }
                while (before->sortedNext && before->sortedNext->field(fieldNumber) < value)
                    before = before->sortedNext;
                node->sortedNext = before->sortedNext;
                before->sortedNext = node;
            }
            sortedLast_ = node;
        }
    }
    std::fprintf(out, "HASH2_SortValues results stick_at_front=%d, start_at_last=%d, start_at_front=%d\n", stickAtFront,
                 startAtLast, startAtFront);
}

void HASH2::printStats(FILE* out) const {
    std::fprintf(out, "Entries Added     : %ld\n", static_cast<long>(entriesAdded_));
    std::fprintf(out, "Value Buckets:\n");
    size_t bucket = 0;
    while (bucket < kHashBuckets) {
        if (counts_[bucket]) {
            std::fprintf(out, "(%d) %d\n", static_cast<int>(bucket), static_cast<int>(counts_[bucket]));
            ++bucket;
            continue;
        }
        size_t runStart = bucket;
        while (bucket < kHashBuckets && counts_[bucket] == 0) ++bucket;
        std::fprintf(out, "%d - %d were 0\n", static_cast<int>(runStart), static_cast<int>(bucket));
    }
}

}  // namespace simtally
