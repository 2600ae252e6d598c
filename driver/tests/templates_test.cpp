// Source size table, its hash, and the count of ".ipa" sections in a section listing.
#include <gtest/gtest.h>

#include "link_step.h"
#include "templates.h"

namespace zrc {
namespace {

TEST(ZrcStringHash, KnownValues) {
    EXPECT_EQ(stringHash(""), 0x7fffffff);
    // The hash is checked as a signed value: the longer name must still give a result of zero or
    // more.
    EXPECT_EQ(stringHash("a"), 0x7fffe062);
    EXPECT_GE(stringHash("a rather long template source name.C"), 0);
}

TEST(ZrcSourceSizeTable, FindsAndGrows) {
    SourceSizeTable table;
    // A lookup adds a missing name. 1366 entries just pass a third of the 4097 slots (3 * 1366 =
    // 4098), yet the table grows only when the next name is added.
    for (int i = 0; i < 1366; ++i) lookupSourceEntry(table, "s" + std::to_string(i) + ".C").size = i;
    EXPECT_EQ(table.size, 4097);
    lookupSourceEntry(table, "s1366.C");
    EXPECT_EQ(table.size, 8193);
    EXPECT_EQ(table.step, 4096);
    for (int i = 0; i < 1366; ++i) ASSERT_EQ(lookupSourceEntry(table, "s" + std::to_string(i) + ".C").size, i);
    // Looking up known names adds none, so the count is 1366 + 1. This check must precede the next
    // lookup, which adds an entry.
    EXPECT_EQ(table.count, 1367);
    EXPECT_EQ(lookupSourceEntry(table, "new.C").size, 0);
}

TEST(ZrcIpaCount, MatchesAnyCharacterBeforeIpa) {
    const std::string listing = "  [ 1] .text PROGBITS\n"
                                "  [ 2] .ipa PROGBITS\n"
                                "  [ 3] .ipa.1 PROGBITS\n"
                                "ipa at line start\n"
                                "  [ 4] .data PROGBITS\n";
    // Sections 2 and 3 count; the line starting with "ipa" has no character before it.
    EXPECT_EQ(countIpaLines(listing), 2);
    EXPECT_EQ(countIpaLines(""), 0);
}

}  // namespace
}  // namespace zrc
