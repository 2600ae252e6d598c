// Building and signing the secure image that the secure loader reads: a 32-byte header,
// the memory image, the scrambling block and key, the signature block, signature and certificate.
#include "secure_image.h"

#include "messages.h"
#include "support/byte_order.h"

#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace kazseal {

namespace {

// Equal to the 32 header bytes less the 8 of the nonce in front.
constexpr uint16_t kHeaderLength = 24;
constexpr uint16_t kFormatVersion = 1;
// At least 9 zero bytes, then up to the next multiple of 64.
uint64_t zeroRoom(uint64_t end) { return (64 - (end + 9) % 64) % 64 + 9; }

// Size fields never carry the top bit.
void storeField(uint8_t* at, uint64_t value) { norda::store_be32(at, static_cast<uint32_t>(value & kMaxImageSize)); }

// Expects values that buildSecureImage has already checked: storeField masks the top bit away
// without reporting it, and an entry below kImageBase would wrap.
void fillHeader(const std::array<uint8_t, kNonceLength>& nonce, const SecureLayout& l, uint64_t extent, uint32_t entry,
                std::array<uint8_t, kSecureHeaderSize>& out) {
    std::copy(nonce.begin(), nonce.end(), out.begin());
    norda::store_be16(out.data() + 8, kHeaderLength);
    norda::store_be16(out.data() + 10, kFormatVersion);
    storeField(out.data() + 12, l.total);
    storeField(out.data() + 16, extent);
    // Turns the entry address into an offset in the secure image: address 128 becomes 32, the
    // first byte after the header.
    storeField(out.data() + 20, uint64_t{entry} - kImageBase + kSecureHeaderSize);
    storeField(out.data() + 24, l.scrambleBlock);
    storeField(out.data() + 28, l.signatureBlock);
}

// The tail starts at the scrambling block: offset M + 32 of the image.
void fillTail(const SecureLayout& l, const EncryptInfo& encrypt, const SignInfo& sign, std::vector<uint8_t>& tail) {
    uint8_t* t = tail.data() - l.scrambleBlock;  // indexed by image offsets
    // Without scrambling the 16-byte block stays in the layout and keeps the zeros the tail was
    // filled with.
    if (encrypt.length != 0) {
        // encryptSection has already turned `start` into an offset in the memory image, so just
        // the header's size is added.
        storeField(t + l.scrambleBlock, uint64_t{encrypt.start} + kSecureHeaderSize);
        storeField(t + l.scrambleBlock + 4, encrypt.length);
        storeField(t + l.scrambleBlock + 8, encrypt.keyLength);
        storeField(t + l.scrambleBlock + 12, l.keyArea);
        std::copy_n(encrypt.keyCopy.data(), std::min<size_t>(encrypt.keyCopy.size(), l.keyArea),
                    t + l.scrambleBlock + 16);
    }
    storeField(t + l.signatureBlock, l.signatureOffset);
    // The signature does not exist yet; this is the size allocSignature reserved, and signDigest
    // later insists on exactly that length.
    storeField(t + l.signatureBlock + 4, sign.signature.size());
    storeField(t + l.signatureBlock + 8, l.certOffset);
    storeField(t + l.signatureBlock + 12, sign.certLength);
    if (sign.certLength != 0) std::copy_n(sign.cert, sign.certLength, t + l.certOffset);
}

}  // namespace

// The order is header, memory image, 16-byte scrambling block, key area, 16-byte signature block,
// padding, signature, certificate, padding. With 880 image bytes, a 16-byte key area, a 256-byte
// signature and an 800-byte certificate, the scrambling block is at 912, the signature block at
// 944 and the hashed part ends at 960. 64 zero bytes follow, so the signature is at 1024, the
// certificate at 1280 ends at 2080, and 32 more zeros make the total 2112.
SecureLayout computeLayout(uint64_t mergedSize, bool scrambled, uint64_t signatureLength, uint64_t certLength) {
    SecureLayout l;
    l.imageSize = roundUp16(mergedSize);
    l.keyArea = scrambled ? roundUp16(kKeyLength) : 0;
    l.scrambleBlock = l.imageSize + kSecureHeaderSize;
    l.signatureBlock = l.imageSize + l.keyArea + 48;
    l.hashedLength = l.imageSize + l.keyArea + 64;
    l.signatureOffset = l.hashedLength + zeroRoom(l.hashedLength);
    l.certOffset = l.signatureOffset + roundUp16(signatureLength);
    uint64_t certEnd = l.certOffset + certLength;
    l.total = certEnd + zeroRoom(certEnd);
    return l;
}

// Changes no section bytes: it widens the range to whole 16-byte blocks and stores it with a copy
// of the key for scrambleChunk and fillTail. `start` comes in as an address and leaves as an image
// offset, so a second call on the same info would misread it.
int encryptSection(const SectionInfo& merged, uint64_t imageSize, EncryptInfo& info) {
    if (info.keyLength != kKeyLength || info.key == nullptr) {
        report(msg::kInternal);
        return kScrambleKeyLength;
    }
    // A range that starts below the image is refused like one that runs past its end.
    uint64_t offset = uint64_t{info.start} - merged.sh_addr;
    // For address 200 and length 20 in an image at 128, the offset is 72 and the end rounds up
    // from 92 to 96; the start rounds down to 64, giving a length of 32.
    uint64_t end = roundUp16(offset + info.length);
    // The comparison of the addresses is needed as well, because the unsigned offset has wrapped
    // when `start` lies below the image.
    if (info.start < merged.sh_addr || end > imageSize) {
        report(msg::kInternal);
        return kScrambleRange;
    }
    uint64_t start = offset / 16 * 16;
    try {
        info.keyCopy = SecretBytes(kKeyLength);
    } catch (const std::bad_alloc&) {
        report(msg::kUnableToMalloc, static_cast<int>(kKeyLength));
        return kScrambleAlloc;
    }
    std::copy_n(info.key, kKeyLength, info.keyCopy.data());
    info.start = static_cast<uint32_t>(start);
    info.length = static_cast<uint32_t>(end - start);
    return kOk;
}

// XORs the part of the chunk that lies in the range, in place. `offset` is the chunk's position in
// the memory image, without the 32-byte header, and may fall inside a block. A second call on the
// same bytes would undo the first.
void scrambleChunk(std::span<uint8_t> chunk, uint64_t offset, const EncryptInfo& info) {
    if (info.length == 0 || info.keyCopy.size() != kKeyLength) return;
    // For the range 64 to 96, a chunk of 50 bytes at offset 40 is changed from 64 to 90.
    uint64_t from = std::max<uint64_t>(offset, info.start);
    uint64_t to = std::min<uint64_t>(offset + chunk.size(), uint64_t{info.start} + info.length);
    if (from >= to) return;
    const uint8_t* key = info.keyCopy.data();
    uint8_t* p = chunk.data() + (from - offset);
    uint8_t* end = chunk.data() + (to - offset);
    // The range starts on a block, so the key byte of an image offset is its low four bits.
    for (; from % kKeyLength != 0 && p < end; ++from) *p++ ^= key[from % kKeyLength];
    // Either the chunk is used up or `p` is at a block start, so whole blocks pair with the key
    // from its first byte. Copying through memcpy allows any alignment of the chunk, and byte
    // order has no effect on XOR.
    uint64_t k[2];
    std::memcpy(k, key, sizeof k);
    for (; end - p >= static_cast<std::ptrdiff_t>(kKeyLength); p += kKeyLength) {
        uint64_t w[2];
        std::memcpy(w, p, sizeof w);
        w[0] ^= k[0];
        w[1] ^= k[1];
        std::memcpy(p, w, sizeof w);
    }
    // Fewer than 16 bytes are left here, so `i` stays within the key.
    for (size_t i = 0; p < end; ++i) *p++ ^= key[i];
}

// Runs before buildSecureImage, which needs the signature's length to place what follows it.
int allocSignature(SignInfo& sign) {
    if (sign.key == nullptr) {
        report(msg::kMissingKey);
        return kSignNoKey;
    }
    // An empty certificate would give an image nobody can verify.
    if (sign.cert == nullptr || sign.certLength == 0) {
        report(msg::kMissingCert);
        return kSignNoCert;
    }
    // For an RSA key this is the modulus length in bytes, 256 for 2048 bits.
    int size = EVP_PKEY_get_size(sign.key);
    try {
        // A negative size would turn into a huge count in the cast, so it is raised to 0 first.
        sign.signature.assign(static_cast<size_t>(std::max(size, 0)), 0);
    } catch (const std::bad_alloc&) {
        report(msg::kSignatureMalloc, size);
        return kSignAlloc;
    }
    return kOk;
}

// Produces the header and the tail, while the memory image between them stays deferred. The merged
// section and its program header then grow to cover the whole secure image, so the checks against
// memory addresses come before that.
int buildSecureImage(const std::array<uint8_t, kNonceLength>& nonce, const HeaderInfo& header,
                     std::vector<Elf32_Phdr>& phdrs, SectionInfo* merged, const std::optional<NobitsRange>& nobits,
                     const EncryptInfo& encrypt, SignInfo& sign, SecureImageParts& parts) {
    if (merged == nullptr || !merged->data || phdrs.empty()) {
        report(msg::kInternal);
        return kImageNoSection;
    }
    // The loader starts the program at the entry; outside the memory image it would run what the
    // signature does not cover (an empty image has no address to start at).
    uint64_t imageSize = roundUp16(merged->sh_size);
    // With 880 image bytes, entries from 128 to 1007 pass.
    uint64_t imageEnd = kImageBase + imageSize;
    if (header.e_entry < kImageBase || header.e_entry >= imageEnd) {
        report(msg::kEntryOutside, header.e_entry, static_cast<unsigned long long>(imageSize), kImageBase);
        return kImageEntryOutside;
    }
    bool scrambled = encrypt.length != 0;
    SecureLayout l = computeLayout(merged->sh_size, scrambled, sign.signature.size(), sign.certLength);
    // NOBITS memory extends what the header reports: a range at 1008 of 500 bytes gives 1508 - 128
    // + 32 = 1412, against 912 without it.
    uint64_t extent = nobits ? uint64_t{nobits->sh_addr} + nobits->sh_size - kImageBase + kSecureHeaderSize
                             : l.imageSize + kSecureHeaderSize;
    if (nobits && nobits->sh_addr < kImageBase) extent = 0;  // refused below
    // Size fields are 31 bits wide; a larger image or memory extent cannot be described.
    if (l.total > kMaxImageSize || extent > kMaxImageSize) {
        report(msg::kTooLarge, static_cast<unsigned long long>(std::max(l.total, extent)));
        return kImageAlloc;
    }
    std::vector<uint8_t> tail;
    try {
        // The zero fill matters: padding, an unused scrambling block and the place of the
        // signature are not written by fillTail.
        tail.assign(l.total - l.scrambleBlock, 0);
    } catch (const std::bad_alloc&) {
        report(msg::kMallocFailed, static_cast<int>(l.total));
        return kImageAlloc;
    }
    // Compares with the address the merge assigned, so it has to come before sh_addr is replaced
    // below.
    if (nobits && nobits->sh_addr < merged->sh_addr) {
        report(msg::kBssFirst);
        return kImageBssFirst;
    }
    fillHeader(nonce, l, extent, header.e_entry, parts.header);
    fillTail(l, encrypt, sign, tail);
    parts.layout = l;
    parts.tail = std::move(tail);

    // The hash covers the header up to the end of the signature block. Signature and certificate
    // lie behind it, so filling in the signature later leaves the hashed bytes unchanged.
    sign.hashedStart = 0;
    sign.hashedLength = static_cast<uint32_t>(l.hashedLength);
    sign.signatureOffset = static_cast<uint32_t>(l.signatureOffset);

    merged->sh_addr = kSecureBase;
    merged->sh_size = static_cast<uint32_t>(l.total);
    merged->data->buf = nullptr;
    merged->data->deferred = true;
    merged->data->size = l.total;
    Elf32_Phdr& load = phdrs.front();
    load.p_vaddr = kSecureBase;
    load.p_paddr = kSecureBase;
    load.p_filesz = static_cast<uint32_t>(l.total);
    load.p_memsz = static_cast<uint32_t>(l.total);
    return kOk;
}

// Takes the finished SHA-1 digest, not the data, and puts the signature into the zeroed place in
// the tail. After a failure `sign.signature` is empty.
int signDigest(std::span<const uint8_t> digest, SignInfo& sign, SecureImageParts& parts) {
    auto fail = [&sign](int code) {
        sign.signature.clear();
        return code;
    };
    // PKCS#1 v1.5 over the SHA-1 DigestInfo, the form the secure loader checks.
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(sign.key, nullptr));
    // In: the room in the buffer; out: the bytes written.
    size_t produced = sign.signature.size();
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) != 1 ||
        EVP_PKEY_sign(ctx.get(), sign.signature.data(), &produced, digest.data(), digest.size()) != 1) {
        report(msg::kNoSignature);
        reportCryptoErrors(msg::kSignError);
        return fail(kSignRsa);
    }
    // The signature block already states the reserved length and is part of what was hashed, so
    // another length cannot be accepted here.
    if (produced != sign.signature.size()) {
        report(msg::kSignatureLength, static_cast<int>(produced));
        return fail(kSignLength);
    }
    // Converts an image offset into a tail index. The first test below catches an offset before
    // the tail, for which this subtraction wraps.
    uint64_t at = uint64_t{sign.signatureOffset} - parts.layout.scrambleBlock;
    if (sign.signatureOffset < parts.layout.scrambleBlock || at + produced > parts.tail.size()) {
        report(msg::kInternal);
        return fail(kSignLength);
    }
    std::copy_n(sign.signature.begin(), produced, parts.tail.begin() + static_cast<std::ptrdiff_t>(at));
    return kOk;
}

}  // namespace kazseal
