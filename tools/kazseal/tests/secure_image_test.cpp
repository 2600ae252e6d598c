// Unit tests of the secure image layout and the range scrambling.
#include "messages.h"
#include "secure_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace kazseal {
namespace {

struct LayoutCase {
    uint64_t merged;
    bool scrambled;
    uint64_t sig;
    uint64_t cert;
    uint64_t signatureBlock;
    uint64_t signatureOffset;
    uint64_t certOffset;
    uint64_t total;
};

TEST(kazseal_Layout, Offsets) {
    const LayoutCase cases[] = {
        // 2048-bit key, named section scrambled, 900-byte certificate
        {0x140, true, 256, 900, 0x180, 0x1C0, 0x2C0, 0x680},
        {0x140, false, 256, 900, 0x170, 0x1C0, 0x2C0, 0x680},
        // zero room is at least 9 bytes: 0x40 + 0x40 = 0x80 needs a whole extra 64
        {0x40, false, 128, 0, 0x70, 0xC0, 0x140, 0x180},
        // signature lengths round up to 16
        {0x10, false, 129, 7, 0x40, 0x80, 0x110, 0x140},
        // a certificate ending 8 bytes short of 0x140: 8 zero bytes would fit, but 9 are due
        {0x10, false, 128, 0x38, 0x40, 0x80, 0x100, 0x180},
    };
    for (const LayoutCase& c : cases) {
        SecureLayout l = computeLayout(c.merged, c.scrambled, c.sig, c.cert);
        EXPECT_EQ(l.scrambleBlock, c.merged + 32);
        EXPECT_EQ(l.signatureBlock, c.signatureBlock);
        EXPECT_EQ(l.hashedLength, c.signatureBlock + 16);
        EXPECT_EQ(l.signatureOffset, c.signatureOffset);
        EXPECT_EQ(l.certOffset, c.certOffset);
        EXPECT_EQ(l.total, c.total);
    }
}

struct ScrambleCase {
    uint32_t start;
    uint32_t length;
    int result;
    uint32_t scrambledStart;
    uint32_t scrambledLength;
};

TEST(kazseal_Scramble, WidensToBlocksAndStaysInside) {
    const ScrambleCase cases[] = {
        {0x190, 0x24, kOk, 0x110, 0x30},     {0x80, 0x140, kOk, 0, 0x140},       {0x85, 1, kOk, 0, 0x10},
        {0x1B0, 0x20, kScrambleRange, 0, 0}, {0x40, 0x10, kScrambleRange, 0, 0},
    };
    SectionInfo merged;
    merged.sh_addr = kImageBase;
    uint8_t key[kKeyLength];
    std::iota(key, key + kKeyLength, uint8_t{1});
    // The image arrives in chunks that start and end anywhere, inside blocks too.
    const size_t chunkings[] = {0x140, 16, 7, 0x23, 1};
    for (const ScrambleCase& c : cases) {
        EncryptInfo info;
        info.start = c.start;
        info.length = c.length;
        info.key = key;
        testing::internal::CaptureStdout();
        EXPECT_EQ(encryptSection(merged, 0x140, info), c.result);
        testing::internal::GetCapturedStdout();
        if (c.result != kOk) {
            EXPECT_EQ(info.keyCopy.size(), 0u);
            continue;
        }
        EXPECT_EQ(info.start, c.scrambledStart);
        EXPECT_EQ(info.length, c.scrambledLength);
        ASSERT_EQ(info.keyCopy.size(), kKeyLength);
        EXPECT_TRUE(std::equal(key, key + kKeyLength, info.keyCopy.data()));
        for (size_t chunk : chunkings) {
            std::vector<uint8_t> image(0x140, 0xA5);
            for (size_t at = 0; at < image.size(); at += chunk) {
                size_t n = std::min(chunk, image.size() - at);
                scrambleChunk(std::span<uint8_t>(image.data() + at, n), at, info);
            }
            for (size_t i = 0; i < image.size(); ++i) {
                bool inside = i >= c.scrambledStart && i < c.scrambledStart + c.scrambledLength;
                uint8_t want = inside ? uint8_t(0xA5 ^ key[i % 16]) : uint8_t{0xA5};
                ASSERT_EQ(image[i], want) << "byte " << i << ", chunks of " << chunk;
            }
        }
    }
}

TEST(kazseal_Scramble, RefusesOtherKeyLengths) {
    SectionInfo merged;
    merged.sh_addr = kImageBase;
    uint8_t key[kKeyLength] = {};
    EncryptInfo info;
    info.start = 0x80;
    info.length = 0x10;
    info.key = key;
    info.keyLength = 8;
    testing::internal::CaptureStdout();
    EXPECT_EQ(encryptSection(merged, 0x40, info), kScrambleKeyLength);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failure: internal error\n");
}

TEST(kazseal_Signature, MissingKeyOrCertificate) {
    SignInfo sign;
    testing::internal::CaptureStdout();
    EXPECT_EQ(allocSignature(sign), kSignNoKey);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failure: internal error - missing signing key\n");
}

}  // namespace
}  // namespace kazseal
