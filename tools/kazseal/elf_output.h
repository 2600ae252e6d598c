// Writing the output executable: new section names, the file through libelf,
// and the program header pointed at the secure image.
#pragma once

#include "elf_model.h"

namespace kazseal {

// Appends the names of renamed sections to the section-name table, in `table`; 0, kNamesNoTable, kNamesAlloc.
int addSectionNames(std::vector<SectionInfo>& sections, uint32_t shstrndx, std::vector<uint8_t>& table);

// Writes the executable to `fd`; 0, kOutBegin..kOutWrite or a code of fixPhdrOffsets. The bytes of a
// section whose data are deferred are not written: `deferredOffset` is where they go.
int writeElf(int fd, const HeaderInfo& header, const std::vector<Elf32_Phdr>& phdrs,
             const std::vector<SectionInfo>& sections, uint64_t& deferredOffset);

// Points each program header at the file offset of the section at its address; 0 or kFixEhdr..kFixShdr.
int fixPhdrOffsets(Elf* elf);

}  // namespace kazseal
