// HASH2: bucket numbers, chain and insertion order, removal, sorting and statistics.
#include <gtest/gtest.h>

#include "capture.h"
#include "hash2.h"

using namespace simtally;

namespace {

// Exercises HASH2 with nodes made by node(), which sets both keys and hands over ownership: insert
// takes the node, remove gives it back. A node sits in its bucket's chain and in the insertion
// list at once, and sortValues builds a third order, so the tests follow each of these as nodes
// come and go. entriesAdded counts insertions and is not lowered by a removal.
std::unique_ptr<HashNode> node(uint64_t a, uint64_t b) {
    auto n = std::make_unique<HashNode>();
    n->keyA = a;
    n->keyB = b;
    return n;
}

struct HashCase {
    uint64_t a, b;
    uint32_t bucket;
};

// The expected numbers agree with (x << 3) ^ (x << 1) ^ y cut to 16 bits, x and y being the keys
// shifted right by 2: for 8, 8 that is 16 ^ 4 ^ 2 = 22. UINT64_MAX tells xor from addition, which
// would give 0xFFF6.
TEST(SimtallyHash2, BucketNumbers) {
    const HashCase cases[] = {
        {4, 0, 10},
        {0, 4, 1},
        {0x40000, 0, 0},
        {0, 0, 0},
        {0x1000, 0x1000, 0x2C00},
        {8, 8, 22},
        {UINT64_MAX, 0, 0x0006},
        {0, 0x3FFFC, 0xFFFF},
    };
    for (const auto& c : cases) EXPECT_EQ(HASH2_Hash(c.a, c.b), c.bucket) << c.a << "," << c.b;
}

TEST(SimtallyHash2, ChainsTakeTheNewestFirstAndFindMeetsItFirst) {
    HASH2 table;
    table.insert(node(4, 0));
    HashNode* older = table.find(4, 0);
    table.insert(node(4, 0));        // no check for an existing key
    table.insert(node(0x40004, 0));  // same bucket 10
    EXPECT_EQ(table.bucketCount(10), 3u);
    EXPECT_EQ(table.entriesAdded(), 3u);
    const HashNode* head = table.bucketHead(10);
    EXPECT_EQ(head->keyA, 0x40004u);
    EXPECT_NE(head->chainNext, older);
    EXPECT_EQ(head->chainNext->chainNext, older);
    EXPECT_EQ(table.find(4, 0), head->chainNext);
    EXPECT_EQ(table.find(4, 1), nullptr);

    auto removed = table.remove(4, 0);  // the newer of the two
    EXPECT_NE(removed.get(), older);
    EXPECT_EQ(table.find(4, 0), older);
    EXPECT_EQ(table.bucketCount(10), 2u);
    EXPECT_EQ(table.entriesAdded(), 3u);
    // The removed node stood in the middle of the insertion list, so both ends must be unchanged.
    EXPECT_EQ(table.insertionFirst(), older);
    EXPECT_EQ(table.insertionLast()->keyA, 0x40004u);
}

TEST(SimtallyHash2, RemovingTheOnlyNodeEmptiesTheInsertionList) {
    HASH2 table;
    table.insert(node(7, 9));
    auto removed = table.remove(7, 9);
    ASSERT_TRUE(removed);
    EXPECT_EQ(table.insertionFirst(), nullptr);
    EXPECT_EQ(table.insertionLast(), nullptr);
    EXPECT_EQ(table.entriesAdded(), 1u);
    EXPECT_EQ(table.find(7, 9), nullptr);
    EXPECT_EQ(table.remove(7, 9), nullptr);
}

TEST(SimtallyHash2, ManyEntriesStayFindable) {
    HASH2 table;
    // 200,000 nodes share 65,536 buckets, so at least one chain holds four or more.
    for (uint64_t i = 0; i < 200000; ++i) table.insert(node(i * 4, i * 4 + 0x100000));
    for (uint64_t i = 0; i < 200000; i += 997) ASSERT_NE(table.find(i * 4, i * 4 + 0x100000), nullptr);
    for (uint64_t i = 0; i < 200000; i += 2) ASSERT_TRUE(table.remove(i * 4, i * 4 + 0x100000));
    for (uint64_t i = 0; i < 200000; ++i) ASSERT_EQ(table.find(i * 4, i * 4 + 0x100000) != nullptr, i % 2 == 1);
}

TEST(SimtallyHash2, SortValuesAscendsAndCountsItsPlacements) {
    HASH2 table;
    // Buckets 0, 1, 2, 3 in this order; key A values 50, 10, 70, 30.
    table.insert(node(50 * 0x40000, 0));   // bucket 0
    table.insert(node(10 * 0x40000, 4));   // bucket 1
    table.insert(node(70 * 0x40000, 8));   // bucket 2
    table.insert(node(30 * 0x40000, 12));  // bucket 3
    Capture out;
    table.sortValues(0, out.get());
    // The counts fit this walk: 50 and then 10 go to the front, 70 is placed by searching on from
    // the last placed node, and 30, smaller than 70, starts from the front again.
    EXPECT_EQ(out.text(), "HASH2_SortValues results stick_at_front=2, start_at_last=1, start_at_front=1\n");
    std::vector<uint64_t> order;
    for (const HashNode* n = table.sortedFirst(); n; n = n->sortedNext) order.push_back(n->keyA / 0x40000);
    EXPECT_EQ(order, (std::vector<uint64_t>{10, 30, 50, 70}));
}

TEST(SimtallyHash2, PrintStatsListsBucketsAndRunsOfEmptyOnes) {
    HASH2 table;
    table.insert(node(4, 0));
    table.insert(node(4, 0));
    table.insert(node(0, 4));
    Capture out;
    table.printStats(out.get());
    // The upper end of a run of empty buckets is exclusive: "2 - 10" covers buckets 2 to 9, and
    // 65536 is the table size.
    EXPECT_EQ(out.text(), "Entries Added     : 3\nValue Buckets:\n0 - 1 were 0\n(1) 1\n2 - 10 were 0\n(10) 2\n"
                          "11 - 65536 were 0\n");
}

}  // namespace
