// Reading the signing key and the certificate: whole-file reads, PEM to DER
// conversion with its base64 decoder, and decoding of the PKCS#1 RSA key.
#pragma once

#include "owned.h"

#include <cstdint>
#include <string_view>

namespace kazseal {

// Encapsulation boundaries of the two PEM objects the tool accepts.
inline constexpr std::string_view kKeyBegin = "-----BEGIN RSA PRIVATE KEY-----";
inline constexpr std::string_view kKeyEnd = "-----END RSA PRIVATE KEY-----";
inline constexpr std::string_view kCertBegin = "-----BEGIN CERTIFICATE-----";
inline constexpr std::string_view kCertEnd = "-----END CERTIFICATE-----";

// Reads the whole file; 0, or kFileOpen..kFileRead with `out` left empty.
int readFile(const char* path, SecretBytes& out);

// Decodes base64 text into out (which may be the text itself); the number of bytes, or a negative code.
int base64decode(const uint8_t* text, int len, uint8_t* out, int cap);

// Decodes the body between the two boundaries into a new buffer; 0 or a negative code.
// A body that decodes to nothing gives 0 with `der` empty.
int pemExtract(const uint8_t* in, int inLen, SecretBytes& der, int& derLen, std::string_view begin,
               std::string_view end);

// Converts PEM text to DER into out (which may be the input); input without the begin
// boundary is taken as DER already. The number of DER bytes, or a negative code.
int pemToDer(const uint8_t* in, int inLen, uint8_t* out, int outCap, std::string_view begin, std::string_view end);

// Decodes DER bytes holding an RSA private key in PKCS#1 form only; null when they do not.
PkeyPtr decodeRsaPrivateKey(const uint8_t* der, size_t len);

// Checks that DER bytes are exactly one X.509 certificate whose public key is the signing key's, so
// that a wrong file (the private key itself, say) never ends up in the image. 0, kCertNotX509 or
// kCertKeyMismatch (reported with `path`).
int checkCertificate(const uint8_t* der, size_t len, EVP_PKEY* signingKey, const char* path);

}  // namespace kazseal
