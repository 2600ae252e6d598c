// Reading and checking the input executable, and looking sections up by name.
#pragma once

#include "elf_model.h"

#include <string_view>

namespace kazseal {

// Reads the executable on `fd` into `in`; 0 or a code from kElfBegin to kElfSectionData.
int readElf(int fd, ElfInput& in);

// The list index of the first section named `name`, or kSectionNotFound (reported).
int findSection(const std::vector<SectionInfo>& sections, std::string_view name);

// Checks a section chosen for scrambling: ALLOC and with contents.
// Returns 0, notAllocCode or noDataCode (reported).
int checkScrambleSection(const SectionInfo& section, int notAllocCode, int noDataCode);

}  // namespace kazseal
