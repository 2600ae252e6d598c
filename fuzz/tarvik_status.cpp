// Fuzz target of tarvik's status file: whether the bytes, as the status file of the status
// directory (or of the master directory), record an acceptance.
//
// Input: one byte (bit 0: the file is the master directory's), then the file.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "agreement_context.h"
#include "file_helpers.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const fuzz::ScratchDir scratch;
    scratch.clear();
    const bool master = data[0] & 1;
    const std::string statusDir = scratch.file("status");
    const std::string fileDir = master ? scratch.file("master") : statusDir + "/" + names::licenseSubdir;
    if (!makeDirs(fileDir)) std::abort();
    std::ofstream(fileDir + "/" + names::statusFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    AgreementContext context(scratch.file("agreement"), statusDir);
    if (master) context.setMasterPath(fileDir);
    (void)context.isAccepted();
    return 0;
}
