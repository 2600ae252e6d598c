// The tool's own copy of an executable's tables: the kept header fields, the
// program headers and one entry per section, changed by the merge and written out at the end.
#pragma once

#include "owned.h"

#include <libelf.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace kazseal {

inline constexpr uint32_t kImageBase = 128;  // address of the program's first byte
inline constexpr uint32_t kSecureBase = 96;  // load address of the secure image
inline constexpr uint16_t kKazelMachine = 23;
inline constexpr uint64_t kMaxImageSize = 0x7FFFFFFF;  // the secure image's size fields are 31 bits wide

// The image and its parts are laid out in 16-byte blocks.
inline constexpr uint64_t roundUp16(uint64_t v) { return (v + 15) / 16 * 16; }

struct HeaderInfo {
    unsigned char e_ident[EI_NIDENT] = {};
    uint16_t e_type = 0;
    uint16_t e_machine = 0;
    uint32_t e_version = 0;
    uint32_t e_entry = 0;
    uint32_t e_flags = 0;
    uint16_t e_phnum = 0;
    uint16_t e_shnum = 0;
    uint32_t e_shstrndx = 0;  // the table's real number, also past the 16-bit header field
};

// A section's contents: where the bytes are and how libelf is to treat them.
// The bytes are the file's own (big-endian) and are written back untranslated.
struct DataCopy {
    void* buf = nullptr;
    // The bytes are never in memory as a whole: libelf only lays them out, and they are
    // written in chunks at the offset it chose (the secure image).
    bool deferred = false;
    Elf_Type type = ELF_T_BYTE;
    unsigned version = EV_CURRENT;
    uint64_t size = 0;
    int64_t off = 0;
    uint64_t align = 1;
};

// One section; section number n is entry n - 1 of the list (section 0 is not kept).
struct SectionInfo {
    std::string name;
    uint32_t sh_name = 0;  // 0 after a change of name, until the name table gets the new name
    uint32_t sh_type = 0;
    uint32_t sh_flags = 0;
    uint32_t sh_addr = 0;
    uint32_t sh_size = 0;
    uint32_t sh_link = 0;
    uint32_t sh_info = 0;
    uint32_t sh_addralign = 0;
    uint32_t sh_entsize = 0;
    uint32_t sh_offset = 0;  // in the input: where the bytes are read from when they are streamed
    std::optional<DataCopy> data;
};

// The input executable as read: the libelf descriptor owns the bytes of unchanged sections
// and stays open until the output is written; `owned` holds buffers the tool made itself.
struct ElfInput {
    ElfPtr elf;
    HeaderInfo header;
    std::vector<Elf32_Phdr> phdrs;
    std::vector<SectionInfo> sections;
    std::deque<std::vector<uint8_t>> owned;
};

}  // namespace kazseal
