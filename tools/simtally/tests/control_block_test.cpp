// Control block accessors: big-endian layout of every field, clamped counters.
#include <gtest/gtest.h>

#include <array>

#include "control_block.h"

using simtally::ControlBlock;

namespace {

// Checks ControlBlock against a zeroed byte array: a test sets raw bytes and reads them through
// the view, or writes through the view and looks at the bytes. Both work on the same storage, so
// either direction proves the layout. bytes must stay declared before view, whose initializer
// takes the array's address.
struct Block {
    alignas(8) std::array<uint8_t, simtally::kControlBytes> bytes{};
    ControlBlock view{bytes.data()};
};

TEST(SimtallyControlBlock, FieldsLieBigEndianAtTheirOffsets) {
    Block b;
    b.bytes[7] = 3;                          // attached
    b.bytes[11] = 2;                         // readers_expected
    // Bytes 24 and 31 are the two ends of one 8-byte field, so 0x01 lands in the top byte and 0x02
    // in the lowest.
    b.bytes[24] = 0x01, b.bytes[31] = 0x02;  // writer position
    EXPECT_EQ(b.view.attached(), 3u);
    EXPECT_EQ(b.view.readersExpected(), 2u);
    EXPECT_EQ(b.view.writerPosition(), 0x0100000000000002ull);

    b.view.setTmpMinFirst(0x0A0B);
    EXPECT_EQ(b.bytes[38], 0x0A);
    EXPECT_EQ(b.bytes[39], 0x0B);

    // Slot 2 starts at 40 + 2 * 24 = 88.
    b.view.setSlotFirst(2, 0x11);
    b.view.setSlotReadPosition(2, 0x1234);
    b.view.setSlotHistory(2, 7);
    b.view.setSlotActive(2, 1);
    EXPECT_EQ(b.bytes[95], 0x11);
    EXPECT_EQ(b.bytes[102], 0x12);
    EXPECT_EQ(b.bytes[103], 0x34);
    EXPECT_EQ(b.bytes[107], 7);
    EXPECT_EQ(b.bytes[111], 1);
    EXPECT_EQ(b.view.slotReadPosition(2), 0x1234u);
    EXPECT_EQ(b.view.slotFirst(2), 0x11u);
}

TEST(SimtallyControlBlock, CountersChangeByOneAndNeverGoBelowZero) {
    Block b;
    b.bytes[7] = 0xFF;  // 255: the increment must carry into the next byte
    // The call returns the count from before the increment.
    EXPECT_EQ(b.view.incrementAttached(), 255u);
    EXPECT_EQ(b.bytes[6], 1);
    EXPECT_EQ(b.bytes[7], 0);
    b.view.decrementAttached();
    EXPECT_EQ(b.view.attached(), 255u);

    b.view.decrementReadersExpected();
    EXPECT_EQ(b.view.readersExpected(), 0u);
    b.bytes[11] = 1;
    // The first call takes 1 to 0; the second must stay there and not wrap to the largest unsigned
    // value.
    b.view.decrementReadersExpected();
    b.view.decrementReadersExpected();
    EXPECT_EQ(b.view.readersExpected(), 0u);
}

}  // namespace
