// The Kaz instruction set as cyclemark sees it: one constant table per processor variant, and the
// lookup of a source line's row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace cyclemark {

// Kinds 1 to 5 describe a row's operands; 6 and 7 are the kinds of parsed operands.
enum class OperandKind : std::uint8_t { None = 0, RT = 1, RA = 2, RB = 3, RC = 4, SYM = 5, Register = 6, Symbol = 7 };

// The name of a kind, for internal-error messages ("" for None).
std::string_view operandKindName(OperandKind kind);

enum class Pipe : std::uint8_t { Even = 0, Odd = 1 };

// Row flags: only kReadsRt is consulted, for non-branch rows.
inline constexpr std::uint32_t kReadsRt = 1;       // RT is read, not written (stores, branches on zero)
inline constexpr std::uint32_t kTestsNonZero = 2;  // a branch that tests RT for not zero

struct InstructionRow {
    std::string_view mnemonic;            // lower case
    std::array<OperandKind, 4> operands;  // the first None ends the list
    std::uint32_t latency;                // cycles from issue until the result is ready
    std::uint32_t stall;                  // extra cycles by which the next issue is delayed
    Pipe pipe;
    std::uint32_t unitClass;  // 0 to 11; not used by the timing
    std::string_view hint;    // branch-hint instruction that fits a branch, empty for none
    std::uint32_t flag;
};

enum class Variant { Norda, NordaVdq };

// The key of a word in the mnemonic lookup, built a character at a time or from a run of letters
// read at once: its first eight characters in lower case, packed from the top byte down, and its
// length.
struct MnemonicKey {
    static constexpr std::size_t kPackedCharacters = 8;
    std::uint64_t packed = 0;
    std::size_t length = 0;

    constexpr void add(char c) {
        const auto lower = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (length < kPackedCharacters) packed |= static_cast<std::uint64_t>(lower) << (8 * (7 - length));
        ++length;
    }
    static constexpr MnemonicKey of(std::string_view word) {
        MnemonicKey key;
        for (const char c : word) key.add(c);
        return key;
    }
    // The key of the first `count` characters of `lowerCase`, eight characters already in lower case
    // as MnemonicKey packs them.
    static constexpr MnemonicKey ofRun(std::uint64_t lowerCase, std::size_t count) {
        if (count >= kPackedCharacters) return {lowerCase, count};
        return {count == 0 ? 0 : lowerCase & ~(~std::uint64_t{0} >> (8 * count)), count};
    }
};

class InstructionTable {
public:
    // `slots`: for each slot of the mnemonic hash (instruction_table.cpp), the number from 1 of the
    // first row whose mnemonic falls in it, 0 for none; `keys`: the packed key of each row.
    constexpr InstructionTable(std::span<const InstructionRow> rows, const std::uint16_t* slots,
                               const std::uint64_t* keys)
        : rows_(rows), slots_(slots), keys_(keys) {}

    std::span<const InstructionRow> rows() const { return rows_; }

    // The first row, in table order, whose mnemonic is `word` in any case; null when none. No search:
    // one slot of a perfect hash and one comparison.
    const InstructionRow* find(std::string_view word) const { return find(word, MnemonicKey::of(word)); }
    // The same, with the word's key already built.
    const InstructionRow* find(std::string_view word, const MnemonicKey& key) const;

private:
    std::span<const InstructionRow> rows_;
    const std::uint16_t* slots_;
    const std::uint64_t* keys_;
};

const InstructionTable& instructionTable(Variant variant);

// The row of a source line (label skipped, mnemonic compared in lower case); an unknown mnemonic
// is a failure that ends the run.
const InstructionRow& lookupMnemonic(const InstructionTable& table, std::string_view line);
// The same, when the mnemonic is known to start at `mnemonicAt` (behind the label and blanks).
const InstructionRow& lookupMnemonic(const InstructionTable& table, std::string_view line, std::size_t mnemonicAt);

// Ends the run: the line's mnemonic is in no row.
[[noreturn]] void failUnknownMnemonic(std::string_view line);

}  // namespace cyclemark
