// Unit tests of the secure image layout and the range scrambling.
#include "messages.h"
#include "secure_image.h"

#include <gtest/gtest.h>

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
    for (const ScrambleCase& c : cases) {
        std::vector<uint8_t> image(0x140, 0xA5);
        EncryptInfo info;
        info.start = c.start;
        info.length = c.length;
        info.key = key;
        testing::internal::CaptureStdout();
        EXPECT_EQ(encryptSection(merged, image, info), c.result);
        testing::internal::GetCapturedStdout();
        if (c.result != kOk) {
            EXPECT_EQ(image, std::vector<uint8_t>(0x140, 0xA5));
            continue;
        }
        EXPECT_EQ(info.start, c.scrambledStart);
        EXPECT_EQ(info.length, c.scrambledLength);
        ASSERT_EQ(info.keyCopy.size(), kKeyLength);
        EXPECT_TRUE(std::equal(key, key + kKeyLength, info.keyCopy.data()));
        for (size_t i = 0; i < image.size(); ++i) {
            bool inside = i >= c.scrambledStart && i < c.scrambledStart + c.scrambledLength;
            uint8_t want = inside ? uint8_t(0xA5 ^ key[i % 16]) : uint8_t{0xA5};
            ASSERT_EQ(image[i], want) << i;
        }
    }
}

TEST(kazseal_Scramble, RefusesOtherKeyLengths) {
    SectionInfo merged;
    merged.sh_addr = kImageBase;
    std::vector<uint8_t> image(0x40);
    uint8_t key[kKeyLength] = {};
    EncryptInfo info;
    info.start = 0x80;
    info.length = 0x10;
    info.key = key;
    info.keyLength = 8;
    testing::internal::CaptureStdout();
    EXPECT_EQ(encryptSection(merged, image, info), kScrambleKeyLength);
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
