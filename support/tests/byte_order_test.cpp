// Big-endian loads and stores: byte layout fixed whatever the host's order.
#include "support/byte_order.h"

#include <gtest/gtest.h>

#include <vector>

using namespace norda;

// Pins the stored bytes against literal arrays, then checks that loads undo stores at 16, 32 and
// 64 bits, and last that the word conversions leave big-endian bytes in memory. The literal
// layouts matter because a store and a load that were both reversed would still round-trip.
TEST(ByteOrder, StoresMostSignificantByteFirst) {
    uint8_t b[8] = {};
    store_be16(b, 0x1234);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 2), (std::vector<uint8_t>{0x12, 0x34}));
    store_be32(b, 0x89ABCDEF);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{0x89, 0xAB, 0xCD, 0xEF}));
    store_be64(b, 0x0102030405060708ULL);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(ByteOrder, LoadsRoundTripEdgeValues) {
    // High bits set catch sign extension through int promotion.
    for (uint64_t v : {0ULL, 1ULL, 0x80ULL, 0xFFULL, 0x8000ULL, 0xFFFFULL, 0x80000000ULL, 0xFFFFFFFFULL,
                       0x8000000000000000ULL, 0xFFFFFFFFFFFFFFFFULL, 0x00FF00FF00FF00FFULL}) {
        uint8_t b[8];
        // The casts keep the low bits, so 0x80000000 is tested as 0 at 16 bits and with its top
        // bit set at 32.
        store_be16(b, static_cast<uint16_t>(v));
        EXPECT_EQ(load_be16(b), static_cast<uint16_t>(v));
        store_be32(b, static_cast<uint32_t>(v));
        EXPECT_EQ(load_be32(b), static_cast<uint32_t>(v));
        store_be64(b, v);
        EXPECT_EQ(load_be64(b), v);
    }
}

TEST(ByteOrder, WordsHoldBigEndianBytesInMemory) {
    uint32_t raw32 = encode_be32_word(0x11223344);
    // The numeric value of raw32 depends on the host, so its bytes in memory are examined instead.
    EXPECT_EQ(load_be32(reinterpret_cast<const uint8_t*>(&raw32)), 0x11223344u);
    EXPECT_EQ(decode_be32_word(raw32), 0x11223344u);
    uint64_t raw64 = encode_be64_word(0x1122334455667788ULL);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&raw64)[0], 0x11);
    EXPECT_EQ(decode_be64_word(raw64), 0x1122334455667788ULL);
}
