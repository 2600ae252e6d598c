// Printing of kazseal's messages: one function for every text, plus the
// libcrypto, libelf and errno detail lines that follow some failures.
#include "messages.h"

#include <openssl/err.h>
#include <libelf.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kazseal {

namespace {
constexpr const char* kUsageLines[] = {
    "Usage: %s <infile> <outfile> <signKey> <signCert> [<encryptSec>]\n",
    "where\n",
    "    infile       is the name of the input file (Kazel ELF executable)\n",
    "    outfile      is the name of the output file (secure Kazel ELF executable)\n",
    "    signKey      is the name of the file containing the user private key for signing\n",
    "    signCert     is the name of the file containing the signed X.509 public key certificate\n",
    "                  for certifying the digital signature of the file\n",
    "    encryptSec   is the name of the section to encrypt or ALL if all\n",
};
}  // namespace

void report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
}

void reportErrno(int err) { report(msg::kErrnoText, std::strerror(err)); }

void reportCryptoErrors(const char* format) {
    for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(e, text, sizeof text);
        report(format, text);
    }
}

int reportElfFailure(int code, int err, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    const char* text = elf_errmsg(err);
    report(msg::kErrnoText, text != nullptr ? text : "");
    return code;
}

void printUsage(const char* program) {
    for (const char* line : kUsageLines) report(line, program);
}

}  // namespace kazseal
