// The steps of a signing run, in order, over one state that owns everything the run
// acquires; the first step that fails ends the run with its code.
#include "run.h"

#include "elf_input.h"
#include "elf_output.h"
#include "image_stream.h"
#include "key_input.h"
#include "messages.h"
#include "output_file.h"
#include "secure_image.h"
#include "section_merge.h"
#include "support/owned_fd.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace kazseal {

namespace {

constexpr unsigned kOutputMode = 0770;
constexpr char kScrambleAll[] = "ALL";

struct RunState {
    const char* program = nullptr;
    const char* infile = nullptr;
    const char* outfile = nullptr;
    const char* keyFile = nullptr;
    const char* certFile = nullptr;
    const char* scrambleSection = nullptr;  // null: nothing scrambled
    RandomSource random = nullptr;

    SecretBytes key{kKeyLength};
    std::array<uint8_t, kNonceLength> nonce{};
    norda::UniqueFd input;
    PkeyPtr signingKey;
    SecretBytes cert;  // DER after conversion, and nothing else
    ElfInput elf;
    MergeResult merge;
    EncryptInfo encrypt;
    SignInfo sign;
    SecureImageParts image;
    uint64_t imageOffset = 0;  // of the secure image in the output, as libelf laid it out
    std::vector<uint8_t> nameTable;
    OutputFile output;

    bool scrambleAll() const { return scrambleSection != nullptr && std::string_view(scrambleSection) == kScrambleAll; }
};

int loadErrorStrings(RunState&) {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    return kOk;
}

int drawKey(RunState& s) {
    if (s.random(s.key.data(), static_cast<int>(s.key.size())) != 1) {
        report(msg::kRandomKey);
        reportCryptoErrors(msg::kRandomKeyError);
        return kNoRandomKey;
    }
    return kOk;
}

int drawNonce(RunState& s) {
    if (s.random(s.nonce.data(), static_cast<int>(s.nonce.size())) != 1) {
        report(msg::kNonce);
        reportCryptoErrors(msg::kNonceError);
        return kNoNonce;
    }
    return kOk;
}

int openInput(RunState& s) {
    // Not blocking: a FIFO without a writer must be refused below, not wait for one.
    s.input.reset(::open(s.infile, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!s.input || ::fstat(s.input.get(), &st) != 0) {
        int err = errno;
        report(msg::kOpenFailed, err, err, s.infile);
        reportErrno(err);
        printUsage(s.program);
        return kInfileOpen;
    }
    // The input is read at positions, from the start more than once: only a regular file allows it.
    if (!S_ISREG(st.st_mode)) {
        report(msg::kNotRegularFile, s.infile);
        printUsage(s.program);
        return kInfileOpen;
    }
    int flags = ::fcntl(s.input.get(), F_GETFL);
    if (flags >= 0) ::fcntl(s.input.get(), F_SETFL, flags & ~O_NONBLOCK);
    return kOk;
}

int readSigningKey(RunState& s) {
    SecretBytes file;
    if (int rc = readFile(s.keyFile, file); rc != kOk) return rc;
    int length = static_cast<int>(file.size());
    int der = pemToDer(file.data(), length, file.data(), length, kKeyBegin, kKeyEnd);
    if (der < 0) {
        report(msg::kKeyNotPem, der, static_cast<unsigned>(der));
        return kKeyNotPem;
    }
    s.signingKey = decodeRsaPrivateKey(file.data(), static_cast<size_t>(der));
    if (!s.signingKey) {
        report(msg::kKeyUndecodable);
        reportCryptoErrors(msg::kKeyDecodeError);
        return kKeyUndecodable;
    }
    return kOk;
}

int readCertificate(RunState& s) {
    if (int rc = readFile(s.certFile, s.cert); rc != kOk) return rc;
    int length = static_cast<int>(s.cert.size());
    int der = pemToDer(s.cert.data(), length, s.cert.data(), length, kCertBegin, kCertEnd);
    if (der < 0) {
        report(msg::kCertNotPem);
        return kCertNotPem;
    }
    s.cert.shrink(static_cast<size_t>(der));
    return kOk;
}

// An empty certificate is left to the signature step, which refuses it as missing.
int checkCertificateMatch(RunState& s) {
    if (s.cert.empty()) return kOk;
    return checkCertificate(s.cert.data(), s.cert.size(), s.signingKey.get(), s.certFile);
}

int readInput(RunState& s) { return readElf(s.input.get(), s.elf); }

// Finds the section to scramble, checks it and takes its address range.
int takeScrambleRange(RunState& s, std::string_view name, int notAllocCode, int noDataCode) {
    int index = findSection(s.elf.sections, name);
    if (index < 0) return index;
    const SectionInfo& section = s.elf.sections[static_cast<size_t>(index)];
    if (int rc = checkScrambleSection(section, notAllocCode, noDataCode); rc != kOk) return rc;
    s.encrypt.start = section.sh_addr;
    s.encrypt.length = section.sh_size;
    return kOk;
}

// A named section is checked, and its range taken, before the merge renumbers the list.
int checkNamedSection(RunState& s) {
    if (s.scrambleSection == nullptr || s.scrambleAll()) return kOk;
    return takeScrambleRange(s, s.scrambleSection, kSectionNotAlloc, kSectionNoData);
}

int mergeSections(RunState& s) {
    return mergeAllocSections(s.elf.header, s.elf.phdrs, s.elf.sections, s.elf.owned, s.merge);
}

int checkMergedText(RunState& s) {
    if (!s.scrambleAll()) return kOk;
    return takeScrambleRange(s, ".text", kTextNotAlloc, kTextNoData);
}

int scramble(RunState& s) {
    if (s.encrypt.length == 0) return kOk;
    s.encrypt.key = s.key.data();
    s.encrypt.keyLength = static_cast<uint32_t>(s.key.size());
    return encryptSection(s.elf.sections[s.merge.mergedIndex], s.merge.size, s.encrypt);
}

int prepareSignature(RunState& s) {
    s.sign.key = s.signingKey.get();
    s.sign.cert = s.cert.data();
    s.sign.certLength = static_cast<uint32_t>(s.cert.size());
    return allocSignature(s.sign);
}

int buildImage(RunState& s) {
    return buildSecureImage(s.nonce, s.elf.header, s.elf.phdrs, &s.elf.sections[s.merge.mergedIndex], s.merge.nobits,
                            s.encrypt, s.sign, s.image);
}

int addNames(RunState& s) { return addSectionNames(s.elf.sections, s.elf.header.e_shstrndx, s.nameTable); }

int openOutput(RunState& s) {
    if (int rc = s.output.open(s.outfile); rc != kOk) {
        printUsage(s.program);
        return rc;
    }
    return kOk;
}

int setOutputMode(RunState& s) { return s.output.setMode(kOutputMode); }

int writeStructure(RunState& s) {
    return writeElf(s.output.fd(), s.elf.header, s.elf.phdrs, s.elf.sections, s.imageOffset);
}

int writeImage(RunState& s) {
    ImageStreamFiles files;
    files.input = s.input.get();
    files.inputPath = s.infile;
    files.output = s.output.fd();
    files.outputOffset = s.imageOffset;
    files.holesReadAsZero = s.output.isNewFile();
    return writeSecureImage(files, s.merge.pieces, s.encrypt, s.sign, s.image);
}

int commitOutput(RunState& s) { return s.output.commit(); }

using Step = int (*)(RunState&);

constexpr Step kSteps[] = {
    loadErrorStrings,       // libcrypto's error texts
    drawKey,                // 16 random bytes to scramble with
    drawNonce,              // 8 random bytes for the image header
    openInput,              // infile
    readSigningKey,         // signKey: PEM or DER, PKCS#1 RSA
    readCertificate,        // signCert: PEM or DER, kept as DER bytes
    checkCertificateMatch,  // signCert: X.509, for signKey's public key
    readInput,              // the executable's tables
    checkNamedSection,      // encryptSec naming one section
    mergeSections,          // ALLOC sections into one image at 128, read later
    checkMergedText,        // encryptSec "ALL": the merged .text
    scramble,               // the range to XOR with the key
    prepareSignature,       // signature buffer
    buildImage,             // the secure image laid out around the memory image
    addNames,               // new section names
    openOutput,             // outfile, under a temporary name
    setOutputMode,          // 0770 whatever the umask
    writeStructure,         // the ELF file through libelf, the secure image's place left open
    writeImage,             // the image read, scrambled, hashed and written a chunk at a time; signed last
    commitOutput,           // synced and renamed into place
};

}  // namespace

int run(int argc, char** argv) { return run(argc, argv, RAND_bytes); }

int run(int argc, char** argv, RandomSource random) {
    // The sixth argument is accepted and ignored.
    if (argc < 5 || argc > 7) {
        printUsage(argv[0]);
        return kUsage;
    }
    RunState state;
    state.program = argv[0];
    state.infile = argv[1];
    state.outfile = argv[2];
    state.keyFile = argv[3];
    state.certFile = argv[4];
    state.scrambleSection = argc > 5 ? argv[5] : nullptr;
    state.random = random;
    for (Step step : kSteps) {
        if (int rc = step(state); rc != kOk) return rc;
    }
    return kOk;
}

}  // namespace kazseal
