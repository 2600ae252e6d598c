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

inline constexpr uint32_t kSecureHeaderSize = 32;

// Everything of a secure image but the memory image itself, made from the sizes alone before any
// of the memory image is read: the header in front of it, and all that follows it.
struct SecureImageParts {
    SecureLayout layout;
    std::array<uint8_t, kSecureHeaderSize> header{};
    std::vector<uint8_t> tail;  // from offset M + 32 to the end; the signature area zero until signed
};

// Checks the range and widens it to 16-byte blocks of the memory image (its start and length become
// offsets in it), and keeps a copy of the key; 0 or kScrambleKeyLength..kScrambleAlloc.
int encryptSection(const SectionInfo& merged, uint64_t imageSize, EncryptInfo& info);

// XORs the part of the range of encryptSection that falls in `chunk`, which holds the memory image
// from offset `offset` on; chunks may start and end anywhere. The same call undoes it.
void scrambleChunk(std::span<uint8_t> chunk, uint64_t offset, const EncryptInfo& info);

// Prepares the signature buffer; 0 or kSignNoKey..kSignAlloc.
int allocSignature(SignInfo& sign);

// Lays the secure image out around the merged image; the merged section and the program header then
// describe the secure image, whose memory image stays deferred. 0 or kImageNoSection,
// kImageEntryOutside (the entry point lies outside the memory image), kImageAlloc, kImageBssFirst.
int buildSecureImage(const std::array<uint8_t, kNonceLength>& nonce, const HeaderInfo& header,
                     std::vector<Elf32_Phdr>& phdrs, SectionInfo* merged, const std::optional<NobitsRange>& nobits,
                     const EncryptInfo& encrypt, SignInfo& sign, SecureImageParts& parts);

// Signs the SHA-1 digest of the hashed part of the image and stores the signature in the tail;
// 0 or kSignRsa, kSignLength.
int signDigest(std::span<const uint8_t> digest, SignInfo& sign, SecureImageParts& parts);

}  // namespace kazseal
