// Fuzz target of kazseal's key and certificate input: a whole signing run of the fixture
// executable with the bytes as the signing key and the certificate.
//
// Input: the key's length (two bytes, big-endian), the key file, then the certificate file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "support/byte_order.h"
#include "run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const fuzz::ScratchDir scratch;
    std::size_t keyLength = norda::load_be16(data);
    if (keyLength > size - 2) keyLength = size - 2;
    fuzz::MemoryFile key(data + 2, keyLength);
    fuzz::MemoryFile cert(data + 2 + keyLength, size - 2 - keyLength);
    std::vector<std::string> args{"kazseal", KAZSEAL_FIXTURE_ELF, scratch.file("out.secure"), key.path(), cert.path()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    (void)kazseal::run(static_cast<int>(args.size()), argv.data());
    return 0;
}
