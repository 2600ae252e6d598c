// Writing the secure image into the output in one pass over the input, a chunk at a time: each
// chunk of the memory image is read, scrambled, hashed and written at its offset; the tail with
// the signature comes last. Memory stays one chunk, whatever the size of the image.
#pragma once

#include "secure_image.h"
#include "section_merge.h"

namespace kazseal {

inline constexpr size_t kImageChunk = size_t{1} << 20;

struct ImageStreamFiles {
    int input = -1;
    const char* inputPath = nullptr;  // for the messages
    int output = -1;
    uint64_t outputOffset = 0;     // where the secure image starts in the output
    bool holesReadAsZero = false;  // a new regular file: stretches of zeros need not be written
};

// Writes the secure image laid out by buildSecureImage; 0, kImageRead, kOutWrite or a code of the
// digest and signature (kSignDigest..kSignLength), each reported.
int writeSecureImage(const ImageStreamFiles& files, const std::vector<ImagePiece>& pieces, const EncryptInfo& encrypt,
                     SignInfo& sign, SecureImageParts& parts);

}  // namespace kazseal
