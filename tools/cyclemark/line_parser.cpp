// Cutting the source into lines, classifying them and parsing operands by the kinds of the line's
// instruction row.
#include "line_parser.h"

#include <algorithm>
#include <cassert>
#include <exception>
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

// Positions a scan behind the mnemonic's letters and the blanks around them.
TextScan behindMnemonic(std::string_view line) {
    TextScan scan(line);
    scan.skipBlanks();
    scan.takeWhile(isLetter);
    scan.skipBlanks();
    return scan;
}

// Moves behind the next `count` commas, each with the blanks after it; an operand list that ends
// sooner is an error.
void skipOperands(TextScan& scan, int count, std::string_view line) {
    for (int i = 0; i < count; ++i) {
        if (!scan.skipPast(',')) failOnLine(Message::MissingOperand, line);
        scan.skipBlanks();
    }
}

Operand registerOperand(std::string_view line, int n) { return {OperandKind::Register, getRegisterOperand(line, n)}; }

Operand symbolOperand(std::string_view line, int n) {
    const std::string_view symbol = *getSymbolOperand(line, n);
    const auto length =
        static_cast<std::uint32_t>(std::min<std::size_t>(symbol.size(), std::numeric_limits<std::uint32_t>::max()));
    return {OperandKind::Symbol, length, symbol.data()};
}

void addSource(LineRecord& record, int& used, Operand operand) {
    assert(used < 3 && "no table row has more than three sources");
    record.sources[used++] = operand;
}

}  // namespace

std::optional<LineRecord> LineReader::nextLine() {
    if (position_ >= source_.size()) return std::nullopt;
    const std::size_t feed = source_.find('\n', position_);
    const std::size_t end = feed == std::string_view::npos ? source_.size() : feed;
    LineRecord record;
    record.lineNumber = ++lineNumber_;
    record.text = source_.substr(position_, end - position_);
    position_ = end + 1;
    record.kind = classify(record.text);
    if (record.kind == LineKind::Branch) parseBranch(record, table_);
    if (record.kind == LineKind::Instruction) parseInstruction(record, table_);
    return record;
}

std::vector<LineRecord> readLines(std::string_view source, const InstructionTable& table) {
    std::vector<LineRecord> lines;
    const std::size_t count = static_cast<std::size_t>(std::count(source.begin(), source.end(), '\n')) + 1;
    try {
        lines.reserve(count);
    } catch (const std::exception&) {  // std::bad_alloc, or std::length_error beyond any possible size
        fail(Message::MallocFailure, count * sizeof(LineRecord));
    }
    LineReader reader(source, table);
    while (std::optional<LineRecord> record = reader.nextLine()) lines.push_back(*record);
    return lines;
}

void parseInstruction(LineRecord& record, const InstructionTable& table) {
    const InstructionRow& row = lookupMnemonic(table, record.text);
    record.row = &row;
    const bool readsRt = row.flag == kReadsRt;
    if (row.operands[0] == OperandKind::RT && !readsRt) record.destination = registerOperand(record.text, 0);
    int used = 0;
    for (int n = 0; n < 4 && row.operands[n] != OperandKind::None; ++n) {
        switch (row.operands[n]) {
        case OperandKind::SYM: addSource(record, used, symbolOperand(record.text, n)); break;
        case OperandKind::RA:
        case OperandKind::RB:
        case OperandKind::RC: addSource(record, used, registerOperand(record.text, n)); break;
        case OperandKind::RT:
            if (readsRt) addSource(record, used, registerOperand(record.text, n));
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
    const std::string_view line = record.text;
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

std::uint32_t getRegisterOperand(std::string_view line, int n) {
    if (n < 0 || n > 3) failOnLine(Message::InvalidRegister, line);
    TextScan scan = behindMnemonic(line);
    if (n > 0) {
        skipOperands(scan, n - 1, line);
        // Stop on the comma that ends the previous operand, or enter an address's parentheses.
        const std::size_t stop = scan.rest().find_first_of(",(");
        if (stop == std::string_view::npos) {
            scan.advance(scan.rest().size());
        } else {
            scan.advance(scan.rest()[stop] == '(' ? stop + 1 : stop);
        }
        scan.skipBlanks();
    }
    if (!scan.skipPast('$')) failOnLine(Message::InvalidRegister, line);
    switch (scan.peek()) {
    case 'l':
    case 'L': return 0;
    case 's':
    case 'S': return 1;
    case 'f':
    case 'F': return 2;
    default: break;
    }
    const std::string_view digits = scan.takeWhile(isDigit);
    if (digits.empty() || digits.size() > kMaxRegisterDigits) failOnLine(Message::InvalidRegister, line);
    std::uint32_t number = 0;
    for (const char digit : digits) number = number * 10 + static_cast<std::uint32_t>(digit - '0');
    return number;
}

std::optional<std::string_view> getSymbolOperand(std::string_view line, int n) {
    if (n < 0 || n > 3) return std::nullopt;
    TextScan scan = behindMnemonic(line);
    skipOperands(scan, n, line);
    return scan.takeWhile(isWordChar);
}

}  // namespace cyclemark
