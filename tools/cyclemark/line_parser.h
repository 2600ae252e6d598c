// Source lines of a Kaz assembly file: cutting the text into lines, classifying each line and
// parsing the operands of instructions and branches.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "instruction_table.h"

namespace cyclemark {

enum class LineKind : std::uint8_t { Branch = 1, Instruction = 3, Other = 5, Directive = 9 };

enum class DualIssue : std::uint8_t { None = 0, Paired = 1, Delayed = 2 };

// A parsed operand: kind None, Register or Symbol.
struct Operand {
    OperandKind kind = OperandKind::None;
    std::uint32_t value = 0;       // Register: the register number; Symbol: the symbol's length
    const char* symbol = nullptr;  // Symbol: its first character, inside the line

    std::string_view symbolText() const { return {symbol, kind == OperandKind::Symbol ? value : 0}; }
};

struct LineRecord {
    std::int32_t lineNumber = 0;  // from 1
    LineKind kind = LineKind::Other;
    DualIssue dual = DualIssue::None;
    std::string_view text;                // the line without its line feed
    const InstructionRow* row = nullptr;  // branches and instructions only
    Operand destination;
    Operand sources[3];         // filled from the first slot on
    std::uint32_t address = 0;  // location counter of the instruction
    std::int64_t earliest = 0;  // earliest issue cycle
    std::int64_t issue = 0;     // issue cycle
    std::int64_t end = 0;       // cycle in which the result is ready

    bool isInstruction() const { return kind == LineKind::Branch || kind == LineKind::Instruction; }
};

// The record of one line (`text` without its line feed), classified and, when it is an instruction
// or a branch, parsed; a parse error ends the run. The scans may read `readableBeyond` bytes behind
// the line's end (what is there does not change the record).
LineRecord parseLine(std::string_view text, std::int32_t lineNumber, const InstructionTable& table,
                     std::size_t readableBeyond = 0);

void parseInstruction(LineRecord& record, const InstructionTable& table);
void parseBranch(LineRecord& record, const InstructionTable& table);

// The register number of operand n (0 to 3); "$lr", "$sp" and "$fp" name registers 0, 1 and 2.
std::uint32_t getRegisterOperand(std::string_view line, int n);

// The symbol of operand n (0 to 3), possibly empty; nothing for other n.
std::optional<std::string_view> getSymbolOperand(std::string_view line, int n);

}  // namespace cyclemark
