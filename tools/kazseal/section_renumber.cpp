// Section-number rewriting in symbol tables and section groups, reading and writing
// the 16-byte big-endian symbol entries through one bounded view.
#include "section_renumber.h"
#include "support/byte_order.h"

#include <libelf.h>

#include <algorithm>
#include <cassert>
#include <vector>

namespace kazseal {

namespace {

constexpr size_t kSymbolSize = 16;
constexpr size_t kExtendedSize = 4;  // one word per symbol in the extended section-index table
constexpr uint32_t kReservedIndices = SHN_LORESERVE;

// The entries of a symbol table and of its optional extended-index table; every access is checked.
class SymbolView {
public:
    SymbolView(std::span<uint8_t> symbols, std::span<uint8_t> extended)
        : symbols_(symbols), extended_(extended), count_(symbols.size() / kSymbolSize) {}

    size_t count() const { return count_; }
    uint8_t type(size_t i) const { return entry(i)[12] & 0xF; }
    uint16_t rawIndex(size_t i) const { return norda::load_be16(entry(i) + 14); }
    void setValue(size_t i, uint32_t v) { norda::store_be32(entry(i) + 4, v); }

    bool hasExtended(size_t i) const { return rawIndex(i) == SHN_XINDEX && extendedSlot(i) != nullptr; }

    // The section number, read from the extended table where the entry defers to it.
    uint32_t index(size_t i) const { return hasExtended(i) ? norda::load_be32(extendedSlot(i)) : rawIndex(i); }
    void setIndex(size_t i, uint32_t v) {
        if (hasExtended(i))
            norda::store_be32(extendedSlot(i), v);
        else
            norda::store_be16(entry(i) + 14, static_cast<uint16_t>(v));
    }
    // A reserved index other than the escape to the extended table names no section.
    bool namesSection(size_t i) const {
        uint16_t raw = rawIndex(i);
        return raw < kReservedIndices || hasExtended(i);
    }

    void copy(size_t to, size_t from) {
        std::copy_n(entry(from), kSymbolSize, entry(to));
        const uint8_t* fromSlot = extendedSlot(from);
        uint8_t* toSlot = extendedSlot(to);
        if (fromSlot != nullptr && toSlot != nullptr) std::copy_n(fromSlot, kExtendedSize, toSlot);
    }
    void clear(size_t i) {
        std::fill_n(entry(i), kSymbolSize, uint8_t{0});
        if (uint8_t* slot = extendedSlot(i)) std::fill_n(slot, kExtendedSize, uint8_t{0});
    }

private:
    uint8_t* entry(size_t i) const {
        assert(i < count_);
        return symbols_.data() + i * kSymbolSize;
    }
    // Entry i's word in the extended table; null where the table is too short to hold it.
    uint8_t* extendedSlot(size_t i) const {
        return (i + 1) * kExtendedSize <= extended_.size() ? extended_.data() + i * kExtendedSize : nullptr;
    }

    std::span<uint8_t> symbols_;
    std::span<uint8_t> extended_;
    size_t count_;
};

// Moves the kept entries of [begin, end) up in order and clears the freed tail.
void compactRun(SymbolView& view, const std::vector<bool>& removed, size_t begin, size_t end) {
    size_t to = begin;
    for (size_t from = begin; from < end; ++from) {
        if (removed[from]) continue;
        if (to != from) view.copy(to, from);
        ++to;
    }
    for (; to < end; ++to) view.clear(to);
}

}  // namespace

uint32_t Renumbering::map(uint32_t index) const {
    if (index <= first) return index;
    if (index <= last) return first;
    return index - removed();
}

void renumberSymbols(std::span<uint8_t> symbols, std::span<uint8_t> extended, const Renumbering& r,
                     uint32_t mergedAddress) {
    SymbolView view(symbols, extended);
    std::vector<bool> removed(view.count(), false);
    for (size_t i = 0; i < view.count(); ++i) {
        if (!view.namesSection(i)) continue;
        uint32_t index = view.index(i);
        if (view.type(i) == STT_SECTION) {
            if (index == r.first)
                view.setValue(i, mergedAddress);
            else if (index > r.first && index <= r.last)
                removed[i] = true;
            else
                view.setIndex(i, r.map(index));
        } else {
            view.setIndex(i, r.map(index));
        }
    }
    for (size_t i = 0; i < view.count();) {
        if (view.type(i) != STT_SECTION) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < view.count() && view.type(end) == STT_SECTION) ++end;
        compactRun(view, removed, i, end);
        i = end;
    }
}

void renumberGroup(std::span<uint8_t> group, const Renumbering& r) {
    // The first word holds the group's flags; the member section numbers follow.
    for (size_t at = 4; at + 4 <= group.size(); at += 4)
        norda::store_be32(group.data() + at, r.map(norda::load_be32(group.data() + at)));
}

}  // namespace kazseal
