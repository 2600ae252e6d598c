// Cutting the source into lines, classifying them and parsing operands by the kinds of the line's
// instruction row.
#include "line_parser.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <string>

#include "messages.h"
#include "text_scan.h"
#include "word_scan.h"

namespace cyclemark {
namespace {

// Register numbers are written with one to three digits.
constexpr std::size_t kMaxRegisterDigits = 3;

[[noreturn]] void failOnLine(Message id, std::string_view line) { fail(id, std::string(line).c_str()); }

// Where the parse of a line starts, found in one scan of its head: the first character behind a
// label and the blanks (what the line is, and its mnemonic), and the start of the operands behind
// the leading letters and blanks (on a labelled line the label's letters, as the getters define).
// Without a label, the word scanned is the mnemonic when a blank or the end follows it, and its
// lookup key is built on the way.
struct LineHead {
    std::size_t mnemonic = 0;
    std::size_t operands = 0;
    MnemonicKey key;
    bool keyed = false;  // `key` is the whole mnemonic's
};

LineHead scanHead(const words::Text& text) {
    const std::string_view line = text.line;
    LineHead head;
    const std::size_t word = skipBlanksFrom(line, 0);
    std::size_t letters = word;
    if (text.wordAt(word)) {
        const std::uint64_t characters = words::load(line.data() + word);
        const std::uint64_t marks = words::letters(characters);
        const std::size_t run = std::min(words::firstMarked(~marks & words::kHigh), line.size() - word);
        head.key = MnemonicKey::ofRun(characters | marks >> 2, run);  // 0x20 makes a letter lower case
        letters += run;
    }
    for (; letters < line.size() && isLetter(line[letters]); ++letters) head.key.add(line[letters]);
    std::size_t wordEnd = letters;
    for (; wordEnd < line.size() && isWordChar(line[wordEnd]); ++wordEnd) head.key.add(line[wordEnd]);
    const std::size_t behind = skipBlanksFrom(line, wordEnd);
    head.operands = letters == wordEnd ? behind : skipBlanksFrom(line, letters);
    const bool label = wordEnd > word && behind < line.size() && line[behind] == ':';
    head.mnemonic = label ? skipBlanksFrom(line, behind + 1) : word;
    head.keyed = !label && (wordEnd == line.size() || isBlank(line[wordEnd]));
    return head;
}

const InstructionRow& rowOf(const InstructionTable& table, std::string_view line, const LineHead& head) {
    if (!head.keyed) return lookupMnemonic(table, line, head.mnemonic);
    if (const InstructionRow* row = table.find(line.substr(head.mnemonic, head.key.length), head.key)) return *row;
    failUnknownMnemonic(line);
}

LineKind classify(std::string_view line, std::size_t mnemonic) {
    const char first = mnemonic < line.size() ? line[mnemonic] : '\0';
    const char second = mnemonic + 1 < line.size() ? line[mnemonic + 1] : '\0';
    if (isLetter(first)) return first == 'b' && second != 'g' ? LineKind::Branch : LineKind::Instruction;
    if (first == '.' && isLetter(second)) return LineKind::Directive;
    return LineKind::Other;
}

// The operands of one line, read from where they start. The commas that separate them are found as
// far as the operands asked for need, once each; each operand is then read from its own stretch,
// with the same rules as if the line were scanned from its start for every operand.
class OperandText {
public:
    OperandText(const words::Text& text, std::size_t start)
        : text_(text), line_(text.line), start_(start), unsearched_(start) {}

    // The register number of operand n (0 to 3).
    std::uint32_t registerAt(int n) {
        if (n < 0 || n > 3) failOnLine(Message::InvalidRegister, line_);
        std::size_t position = start_;
        if (n > 0) {
            // Stop on the comma that ends the previous operand, or enter an address's parentheses.
            position = words::findEither(text_, behindComma(n - 1), ',', '(');
            if (position < line_.size() && line_[position] == '(') ++position;
            position = skipBlanksFrom(line_, position);
        }
        position = words::findEither(text_, position, '$', '$');
        if (position == line_.size()) failOnLine(Message::InvalidRegister, line_);
        return registerNamed(position + 1);
    }

    // The symbol of operand n (0 to 3), possibly empty.
    std::string_view symbolAt(int n) {
        const std::size_t start = behindComma(n);
        return line_.substr(start, words::runEnd(text_, start, words::wordChars, isWordChar) - start);
    }

private:
    static constexpr int kMaxCommas = 3;

    // The start of the text behind the `count`th comma and its blanks; fewer commas are an error.
    std::size_t behindComma(int count) {
        if (count == 0) return start_;
        while (found_ < count) {
            const std::size_t comma = words::findEither(text_, unsearched_, ',', ',');
            if (comma == line_.size()) failOnLine(Message::MissingOperand, line_);
            comma_[found_++] = comma;
            unsearched_ = comma + 1;
        }
        return skipBlanksFrom(line_, comma_[count - 1] + 1);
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
        if (text_.wordAt(position)) return registerDigits(position);
        std::uint32_t number = 0;
        std::size_t digits = 0;
        for (; position < line_.size() && isDigit(line_[position]); ++position, ++digits) {
            number = number * 10 + static_cast<std::uint32_t>(line_[position] - '0');
            if (digits == kMaxRegisterDigits) failOnLine(Message::InvalidRegister, line_);
        }
        if (digits == 0) failOnLine(Message::InvalidRegister, line_);
        return number;
    }

    // The one to three digits of a register number, read as one word.
    std::uint32_t registerDigits(std::size_t position) const {
        const std::uint64_t characters = words::load(line_.data() + position);
        const std::size_t digits =
            std::min(words::firstMarked(~words::inRange(characters, '0', '9') & words::kHigh), line_.size() - position);
        if (digits == 0 || digits > kMaxRegisterDigits) failOnLine(Message::InvalidRegister, line_);
        // The digits moved to the low bytes, each less '0' (no byte borrows: each is a digit).
        const unsigned shift = 64 - 8 * static_cast<unsigned>(digits);
        const std::uint64_t values = (characters >> shift) - (words::repeated('0') >> shift);
        return static_cast<std::uint32_t>((values >> 16 & 0xFF) * 100 + (values >> 8 & 0xFF) * 10 + (values & 0xFF));
    }

    const words::Text& text_;
    std::string_view line_;
    std::size_t start_;
    std::size_t unsearched_;  // where the search for the next comma goes on
    std::size_t comma_[kMaxCommas] = {};
    int found_ = 0;
};

Operand registerOperand(OperandText& operands, int n) { return {OperandKind::Register, operands.registerAt(n)}; }

Operand symbolOperand(OperandText& operands, int n) {
    const std::string_view symbol = operands.symbolAt(n);
    const auto length =
        static_cast<std::uint32_t>(std::min<std::size_t>(symbol.size(), std::numeric_limits<std::uint32_t>::max()));
    return {OperandKind::Symbol, length, symbol.data()};
}

void addSource(LineRecord& record, int& used, Operand operand) {
    assert(used < 3 && "no table row has more than three sources");
    record.sources[used++] = operand;
}

void parseInstructionOperands(LineRecord& record, const InstructionRow& row, OperandText& operands) {
    record.row = &row;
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
void parseBranchOperands(LineRecord& record, const InstructionRow& row, OperandText& line) {
    record.row = &row;
    const OperandKind op0 = row.operands[0];
    const OperandKind op1 = row.operands[1];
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

}  // namespace

LineRecord parseLine(std::string_view text, std::int32_t lineNumber, const InstructionTable& table,
                     std::size_t readableBeyond) {
    LineRecord record;
    record.lineNumber = lineNumber;
    record.text = text;
    const words::Text readable{text, text.size() + readableBeyond};
    const LineHead head = scanHead(readable);
    record.kind = classify(text, head.mnemonic);
    if (record.isInstruction()) {
        const InstructionRow& row = rowOf(table, text, head);
        OperandText operands(readable, head.operands);
        if (record.kind == LineKind::Branch) {
            parseBranchOperands(record, row, operands);
        } else {
            parseInstructionOperands(record, row, operands);
        }
    }
    return record;
}

void parseInstruction(LineRecord& record, const InstructionTable& table) {
    const words::Text text{record.text, record.text.size()};
    const LineHead head = scanHead(text);
    OperandText operands(text, head.operands);
    parseInstructionOperands(record, rowOf(table, record.text, head), operands);
}

void parseBranch(LineRecord& record, const InstructionTable& table) {
    const words::Text text{record.text, record.text.size()};
    const LineHead head = scanHead(text);
    OperandText operands(text, head.operands);
    parseBranchOperands(record, rowOf(table, record.text, head), operands);
}

std::uint32_t getRegisterOperand(std::string_view line, int n) {
    const words::Text text{line, line.size()};
    return OperandText(text, scanHead(text).operands).registerAt(n);
}

std::optional<std::string_view> getSymbolOperand(std::string_view line, int n) {
    if (n < 0 || n > 3) return std::nullopt;
    const words::Text text{line, line.size()};
    return OperandText(text, scanHead(text).operands).symbolAt(n);
}

}  // namespace cyclemark
