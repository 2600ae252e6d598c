// A small RSA key (signing speed matters more than strength here) and its self-signed certificate.
#include "kazseal_identity.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz_files.h"

namespace fuzz {
namespace {

// Each path names an open descriptor of this process, so it works only while its MemoryFile lives.
struct Identity {
    MemoryFile key;
    MemoryFile cert;
};

std::vector<unsigned char> pkcs1Pem(EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    // The traditional form writes an RSA key as PKCS#1; the null cipher leaves it unencrypted, so
    // no passphrase is needed.
    if (!bio || PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        std::abort();
    char* bytes = nullptr;
    // The bytes still belong to the BIO, so they are copied out before it is freed on return.
    long length = BIO_get_mem_data(bio.get(), &bytes);
    return std::vector<unsigned char>(bytes, bytes + length);
}

std::vector<unsigned char> selfSignedDer(EVP_PKEY* key) {
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    // X.509 versions count from zero, so 2 means version 3.
    if (!cert || X509_set_version(cert.get(), 2) != 1) std::abort();
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("signer"), -1, -1, 0);
    // Using the subject as issuer and signing with the same key makes the certificate self-signed.
    // Signing comes last because the signature covers the fields set above.
    if (X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key) != 1 ||
        X509_sign(cert.get(), key, EVP_sha256()) <= 0)
        std::abort();
    // A null pointer makes i2d_X509 allocate the buffer, which is then released with OPENSSL_free.
    unsigned char* der = nullptr;
    int length = i2d_X509(cert.get(), &der);
    if (length <= 0) std::abort();
    std::vector<unsigned char> out(der, der + length);
    OPENSSL_free(der);
    return out;
}

const Identity& identity() {
    // Built on the first call and never deleted, so the descriptors stay open and the returned
    // path references remain valid until the process ends.
    static const Identity* made = [] {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(1024), EVP_PKEY_free);
        if (!key) std::abort();
        auto* id = new Identity;
        std::vector<unsigned char> pem = pkcs1Pem(key.get());
        std::vector<unsigned char> der = selfSignedDer(key.get());
        rewriteAll(id->key.fd(), pem.data(), pem.size());
        rewriteAll(id->cert.fd(), der.data(), der.size());
        return id;
    }();
    return *made;
}

}  // namespace

// Whichever path is asked for first creates both files, so key and certificate always match.
const std::string& signingKeyPath() { return identity().key.path(); }
const std::string& signingCertPath() { return identity().cert.path(); }

}  // namespace fuzz
