// The one pass that turns the input's sections into the secure image in the output: positioned
// reads and writes, so the input's mapping is never touched and nothing grows with the image.
#include "image_stream.h"

#include "messages.h"
#include "support/file_io.h"

#include <openssl/evp.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace kazseal {

namespace {

// Reads exactly `count` bytes at `at`; 0, the errno of a failure, or -1 when the file ends first.
int readAt(int fd, uint8_t* to, size_t count, uint64_t at) {
    ssize_t got = norda::preadAll(fd, to, count, at);
    if (got < 0) return errno;
    return static_cast<size_t>(got) < count ? -1 : 0;
}

// Writes exactly `count` bytes at `at`; 0 or the errno of the failure.
int writeAt(int fd, const uint8_t* from, size_t count, uint64_t at) {
    return norda::pwriteAll(fd, from, count, at) ? 0 : errno;
}

int writeFailure(int err) {
    report(msg::kUpdateFile);
    reportErrno(err);
    return kOutWrite;
}

int digestFailure() {
    report(msg::kNoDigest);
    reportCryptoErrors(msg::kDigestError);
    return kSignDigest;
}

// The memory image, one chunk at a time: input bytes where pieces lie, zeros between them.
class ChunkFiller {
public:
    ChunkFiller(const ImageStreamFiles& files, const std::vector<ImagePiece>& pieces)
        : files_(files), pieces_(pieces) {}

    // Fills `chunk` with the image from `pos`; chunks come in order. 0 or kElfSectionRead (reported).
    // `anyInput` tells whether the chunk holds bytes of the input, or only zeros.
    int fill(std::span<uint8_t> chunk, uint64_t pos, bool& anyInput) {
        anyInput = false;
        uint64_t cursor = pos;
        uint64_t end = pos + chunk.size();
        while (next_ < pieces_.size() && pieces_[next_].imageOffset < end) {
            const ImagePiece& p = pieces_[next_];
            uint64_t pieceEnd = p.imageOffset + p.length;
            if (pieceEnd <= cursor) {
                ++next_;
                continue;
            }
            uint64_t from = std::max(cursor, p.imageOffset);
            uint64_t to = std::min(end, pieceEnd);
            std::memset(chunk.data() + (cursor - pos), 0, from - cursor);
            int err =
                readAt(files_.input, chunk.data() + (from - pos), to - from, p.fileOffset + (from - p.imageOffset));
            if (err != 0) {
                report(msg::kReadFailed, files_.inputPath);
                if (err > 0) reportErrno(err);
                return kElfSectionRead;
            }
            anyInput = true;
            cursor = to;
            if (pieceEnd > end) break;
            ++next_;
        }
        std::memset(chunk.data() + (cursor - pos), 0, end - cursor);
        return kOk;
    }

private:
    const ImageStreamFiles& files_;
    const std::vector<ImagePiece>& pieces_;
    size_t next_ = 0;
};

bool overlapsRange(uint64_t pos, size_t size, const EncryptInfo& encrypt) {
    return encrypt.length != 0 && pos < uint64_t{encrypt.start} + encrypt.length && encrypt.start < pos + size;
}

// The memory image from its first to its last byte: read, scrambled, hashed, written.
int streamMemoryImage(const ImageStreamFiles& files, const std::vector<ImagePiece>& pieces, const EncryptInfo& encrypt,
                      uint64_t imageSize, EVP_MD_CTX* md) {
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(std::min<uint64_t>(kImageChunk, imageSize));
    } catch (const std::bad_alloc&) {
        report(msg::kMallocFailed, static_cast<int>(kImageChunk));
        return kImageAlloc;
    }
    ChunkFiller filler(files, pieces);
    uint64_t at = files.outputOffset + kSecureHeaderSize;
    for (uint64_t pos = 0; pos < imageSize; pos += buffer.size()) {
        std::span<uint8_t> chunk(buffer.data(), std::min<uint64_t>(buffer.size(), imageSize - pos));
        bool anyInput = false;
        if (int rc = filler.fill(chunk, pos, anyInput); rc != kOk) return rc;
        bool scrambled = overlapsRange(pos, chunk.size(), encrypt);
        if (scrambled) scrambleChunk(chunk, pos, encrypt);
        if (EVP_DigestUpdate(md, chunk.data(), chunk.size()) != 1) return digestFailure();
        // Zeros need not be written where the file reads as zero anyway.
        if (!anyInput && !scrambled && files.holesReadAsZero) continue;
        if (int err = writeAt(files.output, chunk.data(), chunk.size(), at + pos); err != 0) return writeFailure(err);
    }
    return kOk;
}

}  // namespace

int writeSecureImage(const ImageStreamFiles& files, const std::vector<ImagePiece>& pieces, const EncryptInfo& encrypt,
                     SignInfo& sign, SecureImageParts& parts) {
    const SecureLayout& l = parts.layout;
    MdCtxPtr md(EVP_MD_CTX_new());
    if (!md || EVP_DigestInit_ex(md.get(), EVP_sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(md.get(), parts.header.data(), parts.header.size()) != 1)
        return digestFailure();
    if (int err = writeAt(files.output, parts.header.data(), parts.header.size(), files.outputOffset); err != 0)
        return writeFailure(err);
    if (int rc = streamMemoryImage(files, pieces, encrypt, l.imageSize, md.get()); rc != kOk) return rc;

    // The hashed part ends inside the tail, with the signature block.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    uint64_t hashedTail = l.hashedLength - l.scrambleBlock;
    if (hashedTail > parts.tail.size() || EVP_DigestUpdate(md.get(), parts.tail.data(), hashedTail) != 1 ||
        EVP_DigestFinal_ex(md.get(), digest, &digestLength) != 1)
        return digestFailure();
    if (int rc = signDigest(std::span<const uint8_t>(digest, digestLength), sign, parts); rc != kOk) return rc;
    if (int err = writeAt(files.output, parts.tail.data(), parts.tail.size(), files.outputOffset + l.scrambleBlock);
        err != 0)
        return writeFailure(err);
    return kOk;
}

}  // namespace kazseal
