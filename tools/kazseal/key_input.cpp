// Key and certificate files: read them whole, turn PEM text into DER bytes and
// decode the signing key. PEM handling is deliberately literal so that the same
// files give the same bytes on every platform the tool runs on.
#include "key_input.h"

#include "messages.h"
#include "support/file_io.h"

#include <openssl/asn1.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace kazseal {

namespace {

struct DecoderFree {
    void operator()(OSSL_DECODER_CTX* c) const { OSSL_DECODER_CTX_free(c); }
};

struct X509Free {
    void operator()(X509* c) const { X509_free(c); }
};

// Position of the first occurrence of `needle` in [from, len) of the input, or -1.
// The comparison never reads past the input, so a boundary cut off at the end is not found.
long findText(const uint8_t* in, long len, long from, std::string_view needle) {
    if (from < 0 || from > len || needle.empty()) return -1;
    const uint8_t* end = in + len;
    const uint8_t* hit = std::search(in + from, end, needle.begin(), needle.end(),
                                     [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
    return hit == end ? -1 : static_cast<long>(hit - in);
}

uint32_t base64Value(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 255;
}

// The header of the next DER element within [p, p + len): its tag and content span.
struct DerElement {
    int tag = -1;
    bool constructed = false;
    const uint8_t* content = nullptr;
    long length = 0;
};

bool readDerElement(const uint8_t*& p, long len, DerElement& out) {
    const unsigned char* q = p;
    long length = 0;
    int tag = 0;
    int cls = 0;
    int flags = ASN1_get_object(&q, &length, &tag, &cls, len);
    if ((flags & 0x80) != 0 || cls != V_ASN1_UNIVERSAL) return false;
    long header = static_cast<long>(q - p);
    if (length < 0 || length > len - header) return false;
    out.tag = tag;
    out.constructed = (flags & V_ASN1_CONSTRUCTED) != 0;
    out.content = q;
    out.length = length;
    p = q + length;
    return true;
}

// A PKCS#1 RSAPrivateKey is a SEQUENCE that starts with two INTEGERs (version, modulus);
// a PKCS#8 wrapping has an algorithm SEQUENCE in second place, and is not accepted.
bool isPkcs1Shape(const uint8_t* der, size_t len) {
    if (len == 0 || len > static_cast<size_t>(LONG_MAX)) return false;
    const uint8_t* p = der;
    DerElement outer;
    if (!readDerElement(p, static_cast<long>(len), outer) || outer.tag != V_ASN1_SEQUENCE || !outer.constructed)
        return false;
    const uint8_t* q = outer.content;
    const uint8_t* end = outer.content + outer.length;
    for (int i = 0; i < 2; ++i) {
        DerElement element;
        if (!readDerElement(q, static_cast<long>(end - q), element) || element.tag != V_ASN1_INTEGER ||
            element.constructed)
            return false;
    }
    return true;
}

}  // namespace

int readFile(const char* path, SecretBytes& out) {
    out.wipe();
    // Made once at the file's size and never grown, so no copy of the key is left behind.
    SecretBytes buffer;
    norda::SizedRead read;
    try {
        // The length is a signed 32-bit count; anything larger cannot be held.
        read = norda::readFileAtItsSize(path, INT32_MAX, buffer, [](size_t size) { return SecretBytes(size); });
    } catch (const std::bad_alloc&) {
        read = {norda::SizedReadStep::Size, ENOMEM};
    }
    switch (read.failed) {
    case norda::SizedReadStep::None: break;
    case norda::SizedReadStep::Open:
        report(msg::kOpenFailed, read.error, read.error, path);
        reportErrno(read.error);
        return kFileOpen;
    case norda::SizedReadStep::Stat:
        report(msg::kFstatFailed, read.error, read.error, path);
        reportErrno(read.error);
        return kFileStat;
    case norda::SizedReadStep::Size: report(msg::kFileMalloc); return kFileAlloc;
    case norda::SizedReadStep::Read:
        report(msg::kReadFailed, path);
        if (read.error != 0) reportErrno(read.error);
        return kFileRead;
    }
    out = std::move(buffer);
    return kOk;
}

int base64decode(const uint8_t* text, int len, uint8_t* out, int cap) {
    if (len % 4 != 0) {
        report(msg::kBase64Length, len);
        return kBase64Length;
    }
    int pad = 0;
    if (len > 0 && text[len - 1] == '=') {
        while (pad < len && text[len - 1 - pad] == '=') ++pad;
    }
    if (static_cast<long long>(len) * 6 / 8 - pad > cap) {
        report(msg::kInternal);
        return kBase64Capacity;
    }
    int groups = (len - pad) / 4;
    int written = 0;
    for (int i = 0; i < groups; ++i) {
        const uint8_t* c = text + 4 * i;
        uint32_t g = ((base64Value(c[0]) * 64 | base64Value(c[1])) * 64 | base64Value(c[2])) * 64 | base64Value(c[3]);
        out[written++] = static_cast<uint8_t>(g >> 16);
        out[written++] = static_cast<uint8_t>(g >> 8);
        out[written++] = static_cast<uint8_t>(g);
    }
    const uint8_t* tail = text + 4 * groups;
    if (pad == 1) {
        uint32_t g = (base64Value(tail[0]) * 64 | base64Value(tail[1])) * 64 | base64Value(tail[2]);
        out[written++] = static_cast<uint8_t>(g >> 10);
        out[written++] = static_cast<uint8_t>(g >> 2);
    } else if (pad == 2) {
        out[written++] = static_cast<uint8_t>((base64Value(tail[0]) * 64 | base64Value(tail[1])) >> 4);
    }
    return written;
}

int pemExtract(const uint8_t* in, int inLen, SecretBytes& der, int& derLen, std::string_view begin,
               std::string_view end) {
    der.wipe();
    derLen = 0;
    if (inLen < static_cast<long>(begin.size())) {
        report(msg::kInternal);
        return kPemShort;
    }
    long beginAt = (in == nullptr || inLen <= 0) ? -1 : findText(in, inLen, 0, begin);
    if (beginAt < 0) {
        report(msg::kInternal);
        return kPemNoBegin;
    }
    long bodyStart = beginAt + static_cast<long>(begin.size());
    long bodyEnd = (end.empty() || bodyStart >= inLen) ? -1 : findText(in, inLen, bodyStart, end);
    if (bodyEnd < 0) {
        report(msg::kMalformedPem);
        return kPemMalformed;
    }
    SecretBytes body;
    try {
        body = SecretBytes(static_cast<size_t>(bodyEnd - bodyStart));
    } catch (const std::bad_alloc&) {
        report(msg::kUnableToMalloc, static_cast<int>(bodyEnd - bodyStart));
        return kPemAlloc;
    }
    int kept = 0;
    for (long i = bodyStart; i < bodyEnd; ++i) {
        if (in[i] != '\n' && in[i] != '\r' && in[i] != ' ') body.data()[kept++] = in[i];
    }
    if (kept == 0) {
        report(msg::kNoPemData);
        return kPemEmpty;
    }
    int decoded = base64decode(body.data(), kept, body.data(), kept);
    if (decoded < 0) return decoded;
    if (decoded == 0) return kOk;
    body.shrink(static_cast<size_t>(decoded));
    der = std::move(body);
    derLen = decoded;
    return kOk;
}

int pemToDer(const uint8_t* in, int inLen, uint8_t* out, int outCap, std::string_view begin, std::string_view end) {
    if (in == nullptr || begin.empty() || inLen <= 0 || findText(in, inLen, 0, begin) < 0) {
        if (inLen > outCap) {
            report(msg::kInternal);
            return kPemRawTooLong;
        }
        if (inLen > 0) std::memmove(out, in, static_cast<size_t>(inLen));
        return inLen;
    }
    SecretBytes der;
    int derLen = 0;
    int rc = pemExtract(in, inLen, der, derLen, begin, end);
    if (rc != 0) return rc;
    if (derLen > outCap) {
        report(msg::kInternal);
        return kPemDerTooLong;
    }
    if (derLen > 0) std::memcpy(out, der.data(), static_cast<size_t>(derLen));
    return derLen;
}

PkeyPtr decodeRsaPrivateKey(const uint8_t* der, size_t len) {
    // libcrypto's generic decoders also unwrap PKCS#8; only the bare PKCS#1 form is a valid key file here.
    if (!isPkcs1Shape(der, len)) {
        ERR_raise(ERR_LIB_ASN1, ASN1_R_WRONG_TAG);  // so the failure explains itself like any decode error
        return nullptr;
    }
    EVP_PKEY* key = nullptr;
    std::unique_ptr<OSSL_DECODER_CTX, DecoderFree> ctx(OSSL_DECODER_CTX_new_for_pkey(
        &key, "DER", "type-specific", "RSA", OSSL_KEYMGMT_SELECT_KEYPAIR, nullptr, nullptr));
    if (!ctx) return nullptr;
    const unsigned char* p = der;
    size_t left = len;
    if (OSSL_DECODER_from_data(ctx.get(), &p, &left) != 1) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return PkeyPtr(key);
}

int checkCertificate(const uint8_t* der, size_t len, EVP_PKEY* signingKey, const char* path) {
    const unsigned char* p = der;
    std::unique_ptr<X509, X509Free> cert;
    if (der != nullptr && len > 0 && len <= static_cast<size_t>(LONG_MAX))
        cert.reset(d2i_X509(nullptr, &p, static_cast<long>(len)));
    // Bytes after the certificate would be embedded with it: the file is not one certificate.
    if (!cert || p != der + len) {
        report(msg::kCertNotX509, path);
        reportCryptoErrors(msg::kCertDecodeError);
        return kCertNotX509;
    }
    EVP_PKEY* certKey = X509_get0_pubkey(cert.get());
    if (certKey == nullptr || signingKey == nullptr || EVP_PKEY_eq(certKey, signingKey) != 1) {
        ERR_clear_error();
        report(msg::kCertKeyMismatch, path);
        return kCertKeyMismatch;
    }
    return kOk;
}

}  // namespace kazseal
