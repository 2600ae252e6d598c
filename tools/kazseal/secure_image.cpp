// Building and signing the secure image that the secure loader reads: a 32-byte header,
// the memory image, the scrambling block and key, the signature block, signature and certificate.
#include "secure_image.h"

#include "byte_order.h"
#include "messages.h"

#include <openssl/rsa.h>

#include <algorithm>
#include <new>

namespace kazseal {

namespace {

constexpr uint32_t kHeaderSize = 32;
constexpr uint16_t kHeaderLength = 24;
constexpr uint16_t kFormatVersion = 1;
// At least 9 zero bytes, then up to the next multiple of 64.
uint64_t zeroRoom(uint64_t end) { return (64 - (end + 9) % 64) % 64 + 9; }

// Size fields never carry the top bit.
void storeField(std::vector<uint8_t>& image, uint64_t at, uint64_t value) {
    store_be32(image.data() + at, static_cast<uint32_t>(value & kMaxImageSize));
}

}  // namespace

SecureLayout computeLayout(uint64_t mergedSize, bool scrambled, uint64_t signatureLength, uint64_t certLength) {
    SecureLayout l;
    l.imageSize = roundUp16(mergedSize);
    l.keyArea = scrambled ? roundUp16(kKeyLength) : 0;
    l.scrambleBlock = l.imageSize + kHeaderSize;
    l.signatureBlock = l.imageSize + l.keyArea + 48;
    l.hashedLength = l.imageSize + l.keyArea + 64;
    l.signatureOffset = l.hashedLength + zeroRoom(l.hashedLength);
    l.certOffset = l.signatureOffset + roundUp16(signatureLength);
    uint64_t certEnd = l.certOffset + certLength;
    l.total = certEnd + zeroRoom(certEnd);
    return l;
}

int encryptSection(const SectionInfo& merged, std::span<uint8_t> image, EncryptInfo& info) {
    if (info.keyLength != kKeyLength || info.key == nullptr) {
        report(msg::kInternal);
        return kScrambleKeyLength;
    }
    // A range that starts below the image is refused like one that runs past its end.
    uint64_t offset = uint64_t{info.start} - merged.sh_addr;
    uint64_t end = roundUp16(offset + info.length);
    if (info.start < merged.sh_addr || end > image.size()) {
        report(msg::kInternal);
        return kScrambleRange;
    }
    uint64_t start = offset / 16 * 16;
    for (uint64_t block = start; block < end; block += 16) {
        for (size_t i = 0; i < kKeyLength; ++i) image[block + i] ^= info.key[i];
    }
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
    int size = EVP_PKEY_get_size(sign.key);
    try {
        sign.signature.assign(static_cast<size_t>(std::max(size, 0)), 0);
    } catch (const std::bad_alloc&) {
        report(msg::kSignatureMalloc, size);
        return kSignAlloc;
    }
    return kOk;
}

int buildSecureImage(const std::array<uint8_t, kNonceLength>& nonce, const HeaderInfo& header,
                     std::vector<Elf32_Phdr>& phdrs, SectionInfo* merged, const std::optional<NobitsRange>& nobits,
                     const EncryptInfo& encrypt, SignInfo& sign, std::vector<uint8_t>& image) {
    if (merged == nullptr || !merged->data || phdrs.empty()) {
        report(msg::kInternal);
        return kImageNoSection;
    }
    bool scrambled = encrypt.length != 0;
    SecureLayout l = computeLayout(merged->sh_size, scrambled, sign.signature.size(), sign.certLength);
    uint64_t extent =
        nobits ? uint64_t{nobits->sh_addr} + nobits->sh_size - kImageBase + kHeaderSize : l.imageSize + kHeaderSize;
    if (nobits && nobits->sh_addr < kImageBase) extent = 0;  // refused below, once the image exists
    // Size fields are 31 bits wide; a larger image or memory extent cannot be described.
    if (l.total > kMaxImageSize || extent > kMaxImageSize) {
        report(msg::kTooLarge, static_cast<unsigned long long>(std::max(l.total, extent)));
        return kImageAlloc;
    }
    std::vector<uint8_t> out;
    try {
        out.assign(l.total, 0);
    } catch (const std::bad_alloc&) {
        report(msg::kMallocFailed, static_cast<int>(l.total));
        return kImageAlloc;
    }
    if (nobits && nobits->sh_addr < merged->sh_addr) {
        report(msg::kBssFirst);
        return kImageBssFirst;
    }

    std::copy(nonce.begin(), nonce.end(), out.begin());
    store_be16(out.data() + 8, kHeaderLength);
    store_be16(out.data() + 10, kFormatVersion);
    storeField(out, 12, l.total);
    storeField(out, 16, extent);
    storeField(out, 20, uint64_t{header.e_entry} - kImageBase + kHeaderSize);
    storeField(out, 24, l.scrambleBlock);
    storeField(out, 28, l.signatureBlock);

    const auto* memory = static_cast<const uint8_t*>(merged->data->buf);
    uint64_t copied = std::min<uint64_t>(merged->data->size, l.imageSize);
    if (memory != nullptr) std::copy_n(memory, copied, out.begin() + kHeaderSize);

    if (scrambled) {
        storeField(out, l.scrambleBlock, uint64_t{encrypt.start} + kHeaderSize);
        storeField(out, l.scrambleBlock + 4, encrypt.length);
        storeField(out, l.scrambleBlock + 8, encrypt.keyLength);
        storeField(out, l.scrambleBlock + 12, l.keyArea);
        std::copy_n(encrypt.keyCopy.data(), std::min<size_t>(encrypt.keyCopy.size(), l.keyArea),
                    out.begin() + static_cast<std::ptrdiff_t>(l.scrambleBlock + 16));
    }
    storeField(out, l.signatureBlock, l.signatureOffset);
    storeField(out, l.signatureBlock + 4, sign.signature.size());
    storeField(out, l.signatureBlock + 8, l.certOffset);
    storeField(out, l.signatureBlock + 12, sign.certLength);
    if (sign.certLength != 0)
        std::copy_n(sign.cert, sign.certLength, out.begin() + static_cast<std::ptrdiff_t>(l.certOffset));

    sign.hashedStart = 0;
    sign.hashedLength = static_cast<uint32_t>(l.hashedLength);
    sign.signatureOffset = static_cast<uint32_t>(l.signatureOffset);

    image = std::move(out);
    merged->sh_addr = kSecureBase;
    merged->sh_size = static_cast<uint32_t>(l.total);
    merged->data->buf = image.data();
    merged->data->size = l.total;
    Elf32_Phdr& load = phdrs.front();
    load.p_vaddr = kSecureBase;
    load.p_paddr = kSecureBase;
    load.p_filesz = static_cast<uint32_t>(l.total);
    load.p_memsz = static_cast<uint32_t>(l.total);
    return kOk;
}

int signImage(std::span<uint8_t> image, SignInfo& sign) {
    auto fail = [&sign](int code) {
        sign.signature.clear();
        return code;
    };
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (uint64_t{sign.hashedStart} + sign.hashedLength > image.size() ||
        EVP_Digest(image.data() + sign.hashedStart, sign.hashedLength, digest, &digestLength, EVP_sha1(), nullptr) !=
            1) {
        report(msg::kNoDigest);
        reportCryptoErrors(msg::kDigestError);
        return fail(kSignDigest);
    }
    // PKCS#1 v1.5 over the SHA-1 DigestInfo, the form the secure loader checks.
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(sign.key, nullptr));
    size_t produced = sign.signature.size();
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) != 1 ||
        EVP_PKEY_sign(ctx.get(), sign.signature.data(), &produced, digest, digestLength) != 1) {
        report(msg::kNoSignature);
        reportCryptoErrors(msg::kSignError);
        return fail(kSignRsa);
    }
    if (produced != sign.signature.size()) {
        report(msg::kSignatureLength, static_cast<int>(produced));
        return fail(kSignLength);
    }
    if (uint64_t{sign.signatureOffset} + produced > image.size()) {
        report(msg::kInternal);
        return fail(kSignLength);
    }
    std::copy_n(sign.signature.begin(), produced, image.begin() + sign.signatureOffset);
    return kOk;
}

}  // namespace kazseal
