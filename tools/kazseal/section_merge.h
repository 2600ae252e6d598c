// Merging the loadable sections of an executable into one memory image that starts at
// address 128, with the renumbering of everything that refers to section numbers.
#pragma once

#include "elf_model.h"

#include <optional>

namespace kazseal {

// Address range of the last ALLOC NOBITS section of the merged run.
struct NobitsRange {
    uint32_t sh_addr = 0;
    uint32_t sh_size = 0;
};

// Bytes of the input that make up part of the memory image: `length` bytes read at `fileOffset`
// land at `imageOffset`. Pieces are in image order and do not overlap; the rest of the image is zero.
struct ImagePiece {
    uint64_t imageOffset = 0;
    uint64_t length = 0;
    uint64_t fileOffset = 0;
};

struct MergeResult {
    size_t mergedIndex = 0;          // list index of the merged section
    std::vector<ImagePiece> pieces;  // where the memory image comes from; it is never held whole
    uint32_t size = 0;               // its size, a multiple of 16
    std::optional<NobitsRange> nobits;
};

// Replaces the ALLOC sections by one, the program headers by one PT_LOAD header, and renumbers
// sections, links and symbols. The merged section's bytes are deferred: `out.pieces` says where
// they come from. 0, or kMergeOverlap..kMergeAlloc (reported).
int mergeAllocSections(HeaderInfo& header, std::vector<Elf32_Phdr>& phdrs, std::vector<SectionInfo>& sections,
                       std::deque<std::vector<uint8_t>>& owned, MergeResult& out);

}  // namespace kazseal
