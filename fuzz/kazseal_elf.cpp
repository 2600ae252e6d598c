// Fuzz target of kazseal's executable input: a whole signing run over the bytes as the input
// executable, with a valid key and certificate, the output written to a scratch directory.
//
// Input: one byte that picks the section argument (none, "ALL", ".text", ".data"), then the file.
//
// An executable whose loaded sections reach far up makes an image of that size (up to 2 GiB, as
// the format allows): such inputs are passed over, since their memory, not their handling, would
// end the fuzzing.
#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "kazseal_identity.h"
#include "run.h"

namespace {

constexpr std::uint64_t kLargestImage = 64u << 20;

// The highest end address of a loaded section, as far as libelf can tell.
std::uint64_t loadedEnd(const std::uint8_t* bytes, std::size_t size) {
    elf_version(EV_CURRENT);
    std::vector<char> copy(bytes, bytes + size);
    Elf* elf = elf_memory(copy.data(), copy.size());
    std::uint64_t end = 0;
    for (Elf_Scn* scn = nullptr; elf != nullptr && (scn = elf_nextscn(elf, scn)) != nullptr;) {
        GElf_Shdr shdr;
        if (gelf_getshdr(scn, &shdr) != nullptr && (shdr.sh_flags & SHF_ALLOC) != 0)
            end = std::max<std::uint64_t>(end, shdr.sh_addr + shdr.sh_size);
    }
    elf_end(elf);
    return end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    if (loadedEnd(data + 1, size - 1) > kLargestImage) return -1;
    static const fuzz::ScratchDir scratch;
    fuzz::MemoryFile input(data + 1, size - 1);
    std::string output = scratch.file("out.secure");
    std::vector<std::string> args{"kazseal", input.path(), output, fuzz::signingKeyPath(), fuzz::signingCertPath()};
    const char* sections[] = {nullptr, "ALL", ".text", ".data"};
    if (const char* section = sections[data[0] & 3]) args.push_back(section);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    (void)kazseal::run(static_cast<int>(args.size()), argv.data());
    return 0;
}
