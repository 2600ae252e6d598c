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

class InstructionTable {
public:
    explicit InstructionTable(std::span<const InstructionRow> rows);

    std::span<const InstructionRow> rows() const { return rows_; }

    // The first row, in table order, whose mnemonic is `word` (already in lower case); null when none.
    const InstructionRow* find(std::string_view word) const;

    // A cheap hash of a lower-case word, the same as of the word in any case.
    static std::uint32_t hashFolded(std::string_view word);

private:
    // Open addressing over a power of two at least four times the rows, so probes stay short.
    static constexpr std::size_t kSlots = 2048;
    std::span<const InstructionRow> rows_;
    std::array<const InstructionRow*, kSlots> firstRow_{};
};

const InstructionTable& instructionTable(Variant variant);

// The row of a source line (label skipped, mnemonic compared in lower case); an unknown mnemonic
// is a failure that ends the run.
const InstructionRow& lookupMnemonic(const InstructionTable& table, std::string_view line);

}  // namespace cyclemark
