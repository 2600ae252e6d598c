// Test stand-in, never installed: kazseal's own run, with a counting byte sequence in place of
// libcrypto's random bytes for the scrambling key and the nonce. Two builds then give the same
// output for the same input and key, which is what the byte-for-byte comparison test needs.
#include "messages.h"
#include "run.h"

#include <cstdio>

namespace {

unsigned char next = 0x5A;

int countingBytes(unsigned char* out, int length) {
    for (int i = 0; i < length; ++i) out[i] = next++;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int code = kazseal::run(argc, argv, countingBytes);
    if (code != kazseal::kOk) kazseal::report(kazseal::msg::kReturnCode, code);
    std::fflush(stdout);
    return code;
}
