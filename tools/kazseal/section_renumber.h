// Renumbering after sections first+1..last have been folded into section first:
// the index map, and its application to symbol tables and section groups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kazseal {

struct Renumbering {
    uint32_t first = 0;
    uint32_t last = 0;

    uint32_t removed() const { return last - first; }
    // The new number of a section number (a real one: reserved 16-bit symbol indices are not passed here).
    uint32_t map(uint32_t index) const;
};

// Renumbers the symbols of a big-endian symbol table in place. Section symbols of the folded
// sections are removed; within each run of section symbols the others move up and the run
// ends in all-zero entries, so no other symbol changes its index. `extended` is the
// table's extended section-index table, or empty.
void renumberSymbols(std::span<uint8_t> symbols, std::span<uint8_t> extended, const Renumbering& r,
                     uint32_t mergedAddress);

// Renumbers the member section numbers of a big-endian section group in place.
void renumberGroup(std::span<uint8_t> group, const Renumbering& r);

}  // namespace kazseal
