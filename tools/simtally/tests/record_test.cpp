// Record decoding: big-endian fields and bounded text.
#include <gtest/gtest.h>

#include <cstring>

#include "record.h"

using simtally::RecordBytes;
using simtally::RecordReader;

TEST(SimtallyRecord, DecodesBigEndianFields) {
    RecordBytes bytes{};
    bytes[0] = 21;
    bytes[1] = 255;
    const uint8_t fields[] = {0x00, 0x00, 0x00, 0x04};  // i32 at 24
    std::memcpy(&bytes[24], fields, 4);
    const uint8_t cpi[] = {0x3F, 0xC0, 0x00, 0x00};  // 1.5f
    std::memcpy(&bytes[52], cpi, 4);
    // Different byte values show a swapped order, which 0xABAB would hide.
    bytes[28] = 0xAB, bytes[29] = 0xCD;
    RecordReader record(bytes);
    EXPECT_EQ(record.tag(), 21);
    EXPECT_EQ(record.cpu(), 255);
    EXPECT_EQ(record.i32(24), 4);
    EXPECT_EQ(record.u16(28), 0xABCD);
    EXPECT_FLOAT_EQ(record.f32(52), 1.5f);
    // Set after the reader was made, so the reader must look at the array itself and not at a
    // copy. The first byte lands in the top bits of the value.
    bytes[16] = 0x80;
    EXPECT_EQ(record.value16(), 0x8000000000000000ull);
}

TEST(SimtallyRecord, TextStopsAtItsNulOrAtTheFieldEnd) {
    RecordBytes bytes{};
    std::memcpy(&bytes[28], "libjit.so", 9);
    RecordReader record(bytes);
    EXPECT_EQ(record.text(28, 112), "libjit.so");
    // The field runs from 28 up to but not including 112, which is 84 bytes. The 'y' at 112 would
    // show up if the reader went one byte too far.
    std::memset(&bytes[28], 'x', 84);  // no NUL inside the field
    bytes[112] = 'y';
    EXPECT_EQ(record.text(28, 112), std::string(84, 'x'));
    std::memset(&bytes[240], 'z', 48);  // a text that runs to the record's end
    EXPECT_EQ(record.text(240, 288), std::string(48, 'z'));
}
