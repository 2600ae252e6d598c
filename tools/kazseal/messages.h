// Every text kazseal prints and every code it ends with, and the one function that prints them.
// All output goes to standard output.
#pragma once

namespace kazseal {

// The run's codes; the exit status keeps their low 8 bits.
enum Code : int {
    kOk = 0,
    kUsage = 1,
    kNoRandomKey = -1,
    kNoNonce = -2,
    kInfileOpen = -3,
    kKeyNotPem = -4,
    kKeyUndecodable = -5,
    kCertNotPem = -6,
    kCertNotX509 = -7,
    kCertKeyMismatch = -8,
    kSectionNotAlloc = -13,
    kSectionNoData = -14,
    kTextNotAlloc = -15,
    kTextNoData = -16,
    kOutfileOpen = -17,
    kOutfileChmod = -19,
    kFileOpen = -101,
    kFileStat = -102,
    kFileAlloc = -103,
    kFileRead = -104,
    kElfBegin = -201,
    kElfKind = -202,
    kElfEhdr = -203,
    kElfNotKazel = -204,
    kElfPhdr = -205,
    kElfPhdrAlloc = -206,
    kElfSectionAlloc = -207,
    kElfGetScn = -208,
    kElfGetShdr = -209,
    kElfSectionName = -210,
    kElfSectionData = -211,
    kElfSectionRead = -212,
    kImageNoSection = -201,
    kImageAlloc = -203,
    kImageBssFirst = -204,
    kImageEntryOutside = -204,
    kOutBegin = -301,
    kOutEhdr = -302,
    kOutEhdrUpdate = -303,
    kOutNewScn = -304,
    kOutShdr = -305,
    kOutData = -306,
    kOutPhdr = -307,
    kOutLayout = -308,
    kOutWrite = -309,
    kNamesNoTable = -501,
    kNamesAlloc = -502,
    kSectionNotFound = -601,
    kMergeOverlap = -701,
    kMergeNonAlloc = -703,
    kMergeNoAlloc = -704,
    kMergeStringTable = -705,
    kMergeLowAddress = -706,
    kMergeAlloc = -707,
    kFixEhdr = -801,
    kFixPhdr = -802,
    kFixGetScn = -803,
    kFixShdr = -804,
    kScrambleKeyLength = -901,
    kScrambleRange = -902,
    kScrambleAlloc = -910,
    kSignNoKey = -1101,
    kSignNoCert = -1102,
    kSignAlloc = -1103,
    kSignDigest = -1104,
    kSignRsa = -1105,
    kSignLength = -1106,
    kBase64Length = -1201,
    kBase64Capacity = -1202,
    kPemAlloc = -1210,
    kPemEmpty = -1211,
    kPemShort = -1221,
    kPemNoBegin = -1222,
    kPemMalformed = -1223,
    kPemDerTooLong = -1231,
    kPemRawTooLong = -1232,
};

namespace msg {
// Command line and main flow.
inline constexpr char kRandomKey[] = "Failure: unable to generate random encryption key\n";
inline constexpr char kRandomKeyError[] = "RAND_bytes(16) -> %s\n";
inline constexpr char kNonce[] = "Failure: unable to generate nonce\n";
inline constexpr char kNonceError[] = "RAND_bytes(8) -> %s\n";
inline constexpr char kOpenFailed[] = "Failure: open returned %d (0x%X) for file %s.\n";
inline constexpr char kNotRegularFile[] = "Failure: file %s is not a regular file.\n";
inline constexpr char kOpenInDirFailed[] = "Failure: open returned %d (0x%X) for a new file in directory %s\n";
inline constexpr char kKeyNotPem[] = "Failure: unable to read RSA private key %d (0x%X)\n";
inline constexpr char kKeyUndecodable[] = "Failure: unable to read RSA private key\n";
inline constexpr char kKeyDecodeError[] = "d2i_RSAPrivateKey() -> %s\n";
inline constexpr char kCertNotPem[] = "Failure: unable to read RSA public key certificate\n";
inline constexpr char kCertNotX509[] = "Failure: file %s does not hold an X.509 certificate\n";
inline constexpr char kCertDecodeError[] = "d2i_X509() -> %s\n";
inline constexpr char kCertKeyMismatch[] = "Failure: certificate in file %s is not for the signing key\n";
inline constexpr char kChmodFailed[] = "Failure: could not change permissions on file, %d (0x%X)\n";
inline constexpr char kRenameFailed[] = "Failure: rename returned %d (0x%X) for file %s.\n";
inline constexpr char kReturnCode[] = "Failure: return code = %d\n";
inline constexpr char kErrnoText[] = "%s\n";

// Key and certificate files.
inline constexpr char kFstatFailed[] = "Failure: fstat returned %d (0x%X) for file %s.\n";
inline constexpr char kFileMalloc[] = "Failure: malloc returned error.\n";
inline constexpr char kReadFailed[] = "Failure: error reading file %s.\n";
inline constexpr char kInternal[] = "Failure: internal error\n";
inline constexpr char kMalformedPem[] = "Failure: malformed PEM key\n";
inline constexpr char kUnableToMalloc[] = "Failure: unable to malloc %d bytes\n";
inline constexpr char kNoPemData[] = "Failure: no information from PEM representation of key\n";
inline constexpr char kBase64Length[] = "Failure: data for base64decode was not a multiple of 4 bytes (%d)\n";

// ELF input.
inline constexpr char kElfBegin[] = "Failure: elf_begin returned %d (0x%X).\n";
inline constexpr char kNotElf[] = "Failure: file is not an ELF executable.\n";
inline constexpr char kGetEhdr[] = "Failure: elf32_getehdr returned %d (0x%X).\n";
inline constexpr char kNotKazel[] = "Failure: File is not a supported Kazel executable.\n";
inline constexpr char kGetPhdr[] = "Failure: elf_getphdr returned NULL\n";
inline constexpr char kMallocFailed[] = "Failure: malloc failed on request for %d bytes.\n";
inline constexpr char kGetScn[] = "Failure: elf_getscn returned NULL for section %d\n";
inline constexpr char kGetShdr[] = "Failure: elf32_getshdr for section %d returned %d (0x%X).\n";
inline constexpr char kSectionName[] = "Failure: section name can not be resolved for section %d.\n";
inline constexpr char kSectionPastEnd[] = "Failure: data of section %d, %s, lies past the end of the file.\n";
inline constexpr char kWarnRelocation[] =
    "Warning: section %d is a relocation section, but this is not supported by the secure loader.\n";
inline constexpr char kWarnDynsym[] =
    "Warning: section %d is a symbol table for dynamic linking, but this is not supported by the secure loader.\n";
inline constexpr char kWarnHash[] =
    "Warning: section %d is a symbol hash table for dynamic linking, but this is not supported by the secure "
    "loader.\n";
inline constexpr char kWarnDynamic[] =
    "Warning: section %d is for dynamic linking, but this is not supported by the secure loader.\n";
inline constexpr char kSectionNotFound[] = "Failure: section, %s, not found\n";
inline constexpr char kNotAllocSection[] = "Failure: specified section, %s, is not an ALLOC'ed section\n";
inline constexpr char kNoSectionData[] =
    "Failure: specified section, %s, does not have any associated code or initialized data\n";

// Merge of the loadable sections.
inline constexpr char kOverlap[] = "Failure: address for section %d overlaps previous sections\n";
inline constexpr char kNonAllocBefore[] = "Failure: non-ALLOCed section before ALLOC section %d\n";
inline constexpr char kNoCodeData[] = "Failure: unable to find code and data sections\n";
inline constexpr char kFirstNotProgbits[] = "Failure: first ALLOC section %d holds no code or initialized data\n";
inline constexpr char kStringTableInRun[] = "Failure: shared string section is one of the ALLOC sections\n";
inline constexpr char kNoHeaderRoom[] =
    "Failure: virtual address for loading program does not allow memory for headers\n";
inline constexpr char kTooLarge[] = "Failure: image of %llu bytes is too large (2 GiB or more).\n";

// Secure image and signature.
inline constexpr char kMissingKey[] = "Failure: internal error - missing signing key\n";
inline constexpr char kMissingCert[] = "Failure: internal error - missing verification key\n";
inline constexpr char kSignatureMalloc[] = "Failure: Unable to malloc %d bytes\n";
inline constexpr char kEntryOutside[] =
    "Failure: entry point 0x%X is outside the signed image of 0x%llX bytes at address 0x%X.\n";
inline constexpr char kBssFirst[] = "Failure: .bss section not expected to be allocated before .text section.\n";
inline constexpr char kNoDigest[] = "Failure: unable to compute SHA1 hash for memory image\n";
inline constexpr char kDigestError[] = "SHA1() -> %s\n";
inline constexpr char kNoSignature[] = "Failure: unable to sign digest of memory image\n";
inline constexpr char kSignError[] = "RSA_sign() -> %s\n";
inline constexpr char kSignatureLength[] = "Failure: signature is unexpected length (%d)\n";

// ELF output.
inline constexpr char kNewEhdr[] = "Failure: could not generate the ELF header.\n";
inline constexpr char kUpdateEhdr[] = "Failure: unable to update ELF header.\n";
inline constexpr char kNewScn[] = "Failure: could not generate new ELF section %d.\n";
inline constexpr char kNewShdr[] = "Failure: could not generate section header for section %d\n";
inline constexpr char kNewData[] = "Failure: could not generate data descriptor for section %d\n";
inline constexpr char kNewPhdr[] = "Failure: could not generate the ELF program headers.\n";
inline constexpr char kUpdatePhdr[] = "Failure: unable to update ELF program header.\n";
inline constexpr char kLayoutTooLarge[] = "layout of up to %llu bytes is beyond 32-bit file offsets\n";
inline constexpr char kUpdateFile[] = "Failure: unable to update the ELF file.\n";
}  // namespace msg

// Prints one message (a printf format from msg) to standard output.
void report(const char* format, ...);

// Prints the text of an errno value on a line of its own.
void reportErrno(int err);

// Prints every queued libcrypto error, one line each, through `format` (one %s).
void reportCryptoErrors(const char* format);

// Prints one message, then libelf's text for error number `err` on a line of its own; gives back `code`.
int reportElfFailure(int code, int err, const char* format, ...);

// The usage text, with the program name as invoked.
void printUsage(const char* program);

}  // namespace kazseal
