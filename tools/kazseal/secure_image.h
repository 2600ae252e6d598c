// The secure image: scrambling of a range of the memory image with the run's key,
// the image layout around it, and its RSA signature over a SHA-1 digest.
#pragma once

#include "elf_model.h"
#include "section_merge.h"

#include <array>
#include <span>

namespace kazseal {

inline constexpr size_t kKeyLength = 16;
inline constexpr size_t kNonceLength = 8;

struct EncryptInfo {
    uint32_t start = 0;   // address before scrambling; offset in the memory image after
    uint32_t length = 0;  // 0: nothing is scrambled
    const uint8_t* key = nullptr;
    uint32_t keyLength = kKeyLength;
    SecretBytes keyCopy;  // stored in the image
};

struct SignInfo {
    std::vector<uint8_t> signature;
    EVP_PKEY* key = nullptr;
    const uint8_t* cert = nullptr;
    uint32_t certLength = 0;
    uint32_t hashedStart = 0;
    uint32_t hashedLength = 0;
    uint32_t signatureOffset = 0;
};

// Offsets of the parts of a secure image, from its first byte.
struct SecureLayout {
    uint64_t imageSize = 0;       // M
    uint64_t keyArea = 0;         // K
    uint64_t scrambleBlock = 0;   // M + 32
    uint64_t signatureBlock = 0;  // M + K + 48
    uint64_t hashedLength = 0;    // M + K + 64
    uint64_t signatureOffset = 0;
    uint64_t certOffset = 0;
    uint64_t total = 0;
};

SecureLayout computeLayout(uint64_t mergedSize, bool scrambled, uint64_t signatureLength, uint64_t certLength);

// XORs the range (widened to 16-byte blocks) with the key; 0 or kScrambleKeyLength..kScrambleAlloc.
int encryptSection(const SectionInfo& merged, std::span<uint8_t> image, EncryptInfo& info);

// Prepares the signature buffer; 0 or kSignNoKey..kSignAlloc.
int allocSignature(SignInfo& sign);

// Wraps the merged image; the merged section and the program header then describe the secure image.
// 0 or kImageNoSection, kImageAlloc, kImageBssFirst.
int buildSecureImage(const std::array<uint8_t, kNonceLength>& nonce, const HeaderInfo& header,
                     std::vector<Elf32_Phdr>& phdrs, SectionInfo* merged, const std::optional<NobitsRange>& nobits,
                     const EncryptInfo& encrypt, SignInfo& sign, std::vector<uint8_t>& image);

// Signs the hashed part of the image and stores the signature in it; 0 or kSignDigest..kSignLength.
int signImage(std::span<uint8_t> image, SignInfo& sign);

}  // namespace kazseal
