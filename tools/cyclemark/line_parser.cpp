// Cutting the source into lines, classifying them and parsing operands by the kinds of the line's
// instruction row.
#include "line_parser.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <string>

#include "messages.h"
#include "text_scan.h"

namespace cyclemark {
namespace {

// Register numbers are written with one to three digits.
constexpr std::size_t kMaxRegisterDigits = 3;

[[noreturn]] void failOnLine(Message id, std::string_view line) { fail(id, std::string(line).c_str()); }

LineKind classify(std::string_view line) {
    TextScan scan(line);
    scan.skipLabel();
    scan.skipBlanks();
    const char first = scan.peek();
    if (isLetter(first)) return first == 'b' && scan.peek(1) != 'g' ? LineKind::Branch : LineKind::Instruction;
    if (first == '.' && isLetter(scan.peek(1))) return LineKind::Directive;
    return LineKind::Other;
}

// The operand text of one line, cut once: where the operands start (behind the mnemonic's letters
// and the blanks around them) and where its first commas are. Each operand is then read from its
// own stretch, with the same rules as if the line were scanned from its start for every operand.
class OperandText {
public:
    explicit OperandText(std::string_view line) : line_(line) {
        TextScan scan(line);
        scan.skipBlanks();
        scan.takeWhile(isLetter);
        scan.skipBlanks();
        start_ = scan.position();
        for (std::size_t i = start_; i < line.size() && commas_ < kMaxCommas; ++i) {
            if (line[i] == ',') comma_[commas_++] = i;
        }
    }

    // The register number of operand n (0 to 3).
    std::uint32_t registerAt(int n) const {
        if (n < 0 || n > 3) failOnLine(Message::InvalidRegister, line_);
        std::size_t position = start_;
        if (n > 0) {
            position = behindComma(n - 1);
            // Stop on the comma that ends the previous operand, or enter an address's parentheses.
            const std::size_t stop = n <= commas_ ? comma_[n - 1] : line_.size();
            const std::size_t paren = line_.substr(0, stop).find('(', position);
            position = paren != std::string_view::npos ? paren + 1 : stop;
            while (position < line_.size() && isBlank(line_[position])) ++position;
        }
        const std::size_t dollar = line_.find('$', position);
        if (dollar == std::string_view::npos) failOnLine(Message::InvalidRegister, line_);
        return registerNamed(dollar + 1);
    }

    // The symbol of operand n (0 to 3), possibly empty.
    std::string_view symbolAt(int n) const {
        TextScan scan(line_);
        scan.advance(behindComma(n));
        return scan.takeWhile(isWordChar);
    }

private:
    static constexpr int kMaxCommas = 3;

    // The start of the text behind the `count`th comma and its blanks; fewer commas are an error.
    std::size_t behindComma(int count) const {
        if (count == 0) return start_;
        if (count > commas_) failOnLine(Message::MissingOperand, line_);
        std::size_t position = comma_[count - 1] + 1;
        while (position < line_.size() && isBlank(line_[position])) ++position;
        return position;
    }

    // The register named behind a '$' at `position`: "lr", "sp" and "fp" (by their first letter), or
    // one to three digits.
    std::uint32_t registerNamed(std::size_t position) const {
        switch (position < line_.size() ? line_[position] : '\0') {
        case 'l':
        case 'L': return 0;
        case 's':
        case 'S': return 1;
        case 'f':
        case 'F': return 2;
        default: break;
        }
        std::uint32_t number = 0;
        std::size_t digits = 0;
        for (; position < line_.size() && isDigit(line_[position]); ++position, ++digits) {
            number = number * 10 + static_cast<std::uint32_t>(line_[position] - '0');
            if (digits == kMaxRegisterDigits) failOnLine(Message::InvalidRegister, line_);
        }
        if (digits == 0) failOnLine(Message::InvalidRegister, line_);
        return number;
    }

    std::string_view line_;
    std::size_t start_ = 0;
    std::size_t comma_[kMaxCommas] = {};
    int commas_ = 0;
};

Operand registerOperand(const OperandText& operands, int n) { return {OperandKind::Register, operands.registerAt(n)}; }

Operand symbolOperand(const OperandText& operands, int n) {
    const std::string_view symbol = operands.symbolAt(n);
    const auto length =
        static_cast<std::uint32_t>(std::min<std::size_t>(symbol.size(), std::numeric_limits<std::uint32_t>::max()));
    return {OperandKind::Symbol, length, symbol.data()};
}

void addSource(LineRecord& record, int& used, Operand operand) {
    assert(used < 3 && "no table row has more than three sources");
    record.sources[used++] = operand;
}

}  // namespace

LineRecord parseLine(std::string_view text, std::int32_t lineNumber, const InstructionTable& table) {
    LineRecord record;
    record.lineNumber = lineNumber;
    record.text = text;
    record.kind = classify(text);
    if (record.kind == LineKind::Branch) parseBranch(record, table);
    if (record.kind == LineKind::Instruction) parseInstruction(record, table);
    return record;
}

void parseInstruction(LineRecord& record, const InstructionTable& table) {
    const InstructionRow& row = lookupMnemonic(table, record.text);
    record.row = &row;
    const OperandText operands(record.text);
    const bool readsRt = row.flag == kReadsRt;
    if (row.operands[0] == OperandKind::RT && !readsRt) record.destination = registerOperand(operands, 0);
    int used = 0;
    for (int n = 0; n < 4 && row.operands[n] != OperandKind::None; ++n) {
        switch (row.operands[n]) {
        case OperandKind::SYM: addSource(record, used, symbolOperand(operands, n)); break;
        case OperandKind::RA:
        case OperandKind::RB:
        case OperandKind::RC: addSource(record, used, registerOperand(operands, n)); break;
        case OperandKind::RT:
            if (readsRt) addSource(record, used, registerOperand(operands, n));
            break;
        default: fail(Message::UnknownOperandKind, std::string(operandKindName(row.operands[n])).c_str(), n);
        }
    }
}

// A branch's destination is its target; the register it tests or links through is a source.
void parseBranch(LineRecord& record, const InstructionTable& table) {
    const InstructionRow& row = lookupMnemonic(table, record.text);
    record.row = &row;
    const OperandKind op0 = row.operands[0];
    const OperandKind op1 = row.operands[1];
    const OperandText line(record.text);
    if (op1 == OperandKind::RA && op0 == OperandKind::RT) {
        record.destination = registerOperand(line, 1);
        record.sources[0] = registerOperand(line, 0);
        record.sources[1] = registerOperand(line, 1);
    } else if (op1 == OperandKind::SYM && op0 == OperandKind::RT) {
        record.destination = symbolOperand(line, 1);
        record.sources[0] = registerOperand(line, 0);
    } else if (op1 == OperandKind::None && op0 == OperandKind::RA) {
        record.destination = registerOperand(line, 0);
        record.sources[0] = registerOperand(line, 0);
    } else if (op1 == OperandKind::None && op0 == OperandKind::SYM) {
        record.destination = symbolOperand(line, 0);
    } else if (op1 != OperandKind::RA && op1 != OperandKind::SYM && op1 != OperandKind::None) {
        fail(Message::UnknownBranchOperand1, std::string(operandKindName(op1)).c_str());
    } else {
        fail(Message::UnknownBranchOperand0, std::string(operandKindName(op0)).c_str());
    }
}

std::uint32_t getRegisterOperand(std::string_view line, int n) { return OperandText(line).registerAt(n); }

std::optional<std::string_view> getSymbolOperand(std::string_view line, int n) {
    if (n < 0 || n > 3) return std::nullopt;
    return OperandText(line).symbolAt(n);
}

}  // namespace cyclemark
