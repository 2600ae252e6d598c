// Unit tests of the section-number rewriting in symbol tables and section groups.
#include "section_renumber.h"
#include "support/byte_order.h"

#include <gtest/gtest.h>

#include <libelf.h>

#include <vector>

namespace kazseal {
namespace {

struct Sym {
    uint32_t value;
    uint8_t type;
    uint16_t shndx;
};

std::vector<uint8_t> encode(const std::vector<Sym>& syms) {
    std::vector<uint8_t> out(syms.size() * 16);
    for (size_t i = 0; i < syms.size(); ++i) {
        norda::store_be32(out.data() + 16 * i + 4, syms[i].value);
        out[16 * i + 12] = syms[i].type;
        norda::store_be16(out.data() + 16 * i + 14, syms[i].shndx);
    }
    return out;
}

std::vector<Sym> decode(const std::vector<uint8_t>& in) {
    std::vector<Sym> out;
    for (size_t at = 0; at + 16 <= in.size(); at += 16)
        out.push_back({norda::load_be32(in.data() + at + 4), in[at + 12], norda::load_be16(in.data() + at + 14)});
    return out;
}

bool operator==(const Sym& a, const Sym& b) { return a.value == b.value && a.type == b.type && a.shndx == b.shndx; }

TEST(kazseal_Renumber, IndexMap) {
    Renumbering r{2, 5};
    const uint32_t cases[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {5, 2}, {6, 3}, {9, 6}, {70000, 69997}};
    for (const auto& c : cases) EXPECT_EQ(r.map(c[0]), c[1]) << c[0];
}

TEST(kazseal_Renumber, SymbolsKeepTheirIndices) {
    // Sections 1 (.text) to 3 (.bss) merge; 4 and 5 follow.
    std::vector<uint8_t> table = encode({
        {0, STT_NOTYPE, 0},
        {0x80, STT_SECTION, 1},
        {0x190, STT_SECTION, 2},
        {0x1B4, STT_SECTION, 3},
        {0, STT_SECTION, 4},
        {0, STT_SECTION, 5},
        {0x84, STT_FUNC, 1},
        {0x194, STT_OBJECT, 2},
        {0x1B8, STT_OBJECT, 3},
        {7, STT_NOTYPE, 5},
        {9, STT_NOTYPE, SHN_ABS},
        {0x200, STT_SECTION, 3},  // a second, stray run
        {0, STT_SECTION, 5},
    });
    renumberSymbols(table, {}, Renumbering{1, 3}, 128);
    std::vector<Sym> want = {
        {0, STT_NOTYPE, 0},
        {128, STT_SECTION, 1},
        {0, STT_SECTION, 2},
        {0, STT_SECTION, 3},
        {0, 0, 0},
        {0, 0, 0},
        {0x84, STT_FUNC, 1},
        {0x194, STT_OBJECT, 1},
        {0x1B8, STT_OBJECT, 1},
        {7, STT_NOTYPE, 3},
        {9, STT_NOTYPE, SHN_ABS},
        {0, STT_SECTION, 3},
        {0, 0, 0},
    };
    EXPECT_EQ(decode(table), want);
}

TEST(kazseal_Renumber, ExtendedIndicesMoveWithTheirSymbols) {
    std::vector<uint8_t> table = encode({
        {0, STT_NOTYPE, 0},
        {0x80, STT_SECTION, 1},
        {0x90, STT_SECTION, 2},
        {0, STT_SECTION, SHN_XINDEX},
        {5, STT_OBJECT, SHN_XINDEX},
    });
    std::vector<uint8_t> extended(5 * 4);
    norda::store_be32(extended.data() + 12, 70000);
    norda::store_be32(extended.data() + 16, 2);
    renumberSymbols(table, extended, Renumbering{1, 2}, 128);
    std::vector<Sym> got = decode(table);
    EXPECT_EQ(got[2].shndx, SHN_XINDEX);
    EXPECT_EQ(norda::load_be32(extended.data() + 8), 69999u);
    EXPECT_EQ(got[3], (Sym{0, 0, 0}));
    EXPECT_EQ(norda::load_be32(extended.data() + 12), 0u);
    EXPECT_EQ(norda::load_be32(extended.data() + 16), 1u);
}

TEST(kazseal_Renumber, GroupMembers) {
    std::vector<uint8_t> group(16);
    norda::store_be32(group.data(), 1);
    norda::store_be32(group.data() + 4, 3);
    norda::store_be32(group.data() + 8, 7);
    norda::store_be32(group.data() + 12, 1);
    renumberGroup(group, Renumbering{1, 4});
    EXPECT_EQ(norda::load_be32(group.data()), 1u);
    EXPECT_EQ(norda::load_be32(group.data() + 4), 1u);
    EXPECT_EQ(norda::load_be32(group.data() + 8), 4u);
    EXPECT_EQ(norda::load_be32(group.data() + 12), 1u);
}

TEST(kazseal_Renumber, TruncatedTableIsSafe) {
    std::vector<uint8_t> table = encode({{0, STT_NOTYPE, 0}, {0x80, STT_SECTION, 2}});
    table.resize(27);
    renumberSymbols(table, std::span<uint8_t>(table.data(), 3), Renumbering{1, 2}, 128);
    EXPECT_EQ(norda::load_be16(table.data() + 14), 0u);
}

}  // namespace
}  // namespace kazseal
