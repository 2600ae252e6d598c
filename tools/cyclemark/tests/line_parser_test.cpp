// Line classification and operand parsing as a table of source lines, and every parse error.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "line_parser.h"
#include "memory_file.h"
#include "messages.h"
#include "source_files.h"

namespace {

using namespace cyclemark;
using cyclemark::tests::MemoryFile;

// An operand written as "r5" (register 5), "s:text" (symbol) or "" (none).
std::string describe(const Operand& operand) {
    // An operand of no kind gives "", while a symbol with empty text still gives "s:", so the
    // tables can tell an absent operand from an empty one, as in "ai $3,$4,".
    switch (operand.kind) {
    case OperandKind::Register: return "r" + std::to_string(operand.value);
    case OperandKind::Symbol: return "s:" + std::string(operand.symbolText());
    default: return "";
    }
}

// Operands are written in the notation of `describe`, so a row compares as plain strings without
// building Operand values.
struct LineCase {
    const char* line;
    LineKind kind;
    const char* mnemonic;  // "" for lines without a row
    const char* destination;
    // Lists the filled source slots in order. Empty slots are left out, so a row says nothing
    // about which slot an operand sits in.
    std::vector<std::string> sources;
};

constexpr auto kBranch = LineKind::Branch;
constexpr auto kInsn = LineKind::Instruction;
constexpr auto kOther = LineKind::Other;
constexpr auto kDirective = LineKind::Directive;

// The rows also feed WhatFollowsALineChangesNothing, so a line added here is parsed again with
// other text behind it. Case matters for the kind: "br loop" is a Branch with `s:loop` as
// destination, while "Br loop" finds the same row "br" but is an Instruction with `s:loop` as a
// source.
const LineCase kLines[] = {
    // register aliases, address operands
    {"  lqd $5,16($sp)", kInsn, "lqd", "r5", {"s:16", "r1"}},
    {"ai $3,$lr,1", kInsn, "ai", "r3", {"r0", "s:1"}},
    {"ai $3,$LR,1", kInsn, "ai", "r3", {"r0", "s:1"}},
    {"ai $3,$Fp,-1", kInsn, "ai", "r3", {"r2", "s:-1"}},
    {"ai $3,$200,1", kInsn, "ai", "r3", {"r200", "s:1"}},
    {"ai\t$3, $4,\tx.y_z", kInsn, "ai", "r3", {"r4", "s:x.y_z"}},
    {"ai 3,$4,1", kInsn, "ai", "r4", {"r4", "s:1"}},  // the first '$' names operand 0
    {"ai $3,$4,", kInsn, "ai", "r3", {"r4", "s:"}},
    {"lqx $7,$8,$9", kInsn, "lqx", "r7", {"r8", "r9"}},
    {"lqd $5, 32 ( $6 )", kInsn, "lqd", "r5", {"s:32", "r6"}},
    {"selb $3,$4,$5,$6", kInsn, "selb", "r3", {"r4", "r5", "r6"}},
    // stores read RT
    {"stqd $7,0($1)", kInsn, "stqd", "", {"r7", "s:0", "r1"}},
    {"stqx $7,$8,$9", kInsn, "stqx", "", {"r7", "r8", "r9"}},
    {"mtspr $sp,$5", kInsn, "mtspr", "", {"s:", "r5"}},
    {"wrch $ch3,$5", kInsn, "wrch", "", {"s:", "r5"}},
    {"hbrr 1f,target", kInsn, "hbrr", "", {"s:1f", "s:target"}},
    {"lnop", kInsn, "lnop", "", {}},
    {"nop $127", kInsn, "nop", "", {}},
    {"iret", kInsn, "iret", "", {}},
    // case folding and labels
    {"STQD $3,0($1)", kInsn, "stqd", "", {"r3", "s:0", "r1"}},
    {"Br loop", kInsn, "br", "", {"s:loop"}},
    {"loop: ai $3,$3,1", kInsn, "ai", "r3", {"r3", "s:1"}},
    {"bgx $3,$4,$5", kInsn, "bgx", "r3", {"r4", "r5"}},
    {"bg $3,$4,$5", kInsn, "bg", "r3", {"r4", "r5"}},
    // branch forms: the target is the destination, a tested or link register a source
    {"br loop", kBranch, "br", "s:loop", {}},
    {"bra 0x100", kBranch, "bra", "s:0x100", {}},
    {"brsl $lr,func", kBranch, "brsl", "s:func", {"r0"}},
    {"brnz $3,.L2", kBranch, "brnz", "s:.L2", {"r3"}},
    {"bisl $lr,$9", kBranch, "bisl", "r9", {"r0", "r9"}},
    {"biz $3,$lr", kBranch, "biz", "r0", {"r3", "r0"}},
    {"bi $lr", kBranch, "bi", "r0", {"r0"}},
    {"  x1:  bi $3", kBranch, "bi", "r3", {"r3"}},
    // directives and other lines
    {"x: .word 1", kDirective, "", "", {}},
    {".align 3", kDirective, "", "", {}},
    {"\t.L1:\t.quad 5", kDirective, "", "", {}},
    {"# comment", kOther, "", "", {}},
    {"", kOther, "", "", {}},
    {"label:", kOther, "", "", {}},
    {"   ", kOther, "", "", {}},
    {"1: # note", kOther, "", "", {}},
    {"..x", kOther, "", "", {}},
    {"42", kOther, "", "", {}},
};

// The record points into `line`, which must outlive it.
LineRecord parseOne(std::string_view line, Variant variant = Variant::Norda) {
    // The line number is fixed at 1, and the kErrors messages quote the line's text instead of a
    // number. A line that can't be parsed leaves here as an EarlyExit, so callers get a record
    // only on success.
    return parseLine(line, 1, instructionTable(variant));
}

TEST(cyclemarkLineParser, ClassifiesAndParsesOperands) {
    for (const LineCase& c : kLines) {
        SCOPED_TRACE(c.line);
        const LineRecord record = parseOne(c.line);
        EXPECT_EQ(record.kind, c.kind);
        // Directives and other lines have no row. The null check turns that into "" before the
        // mnemonic is read.
        EXPECT_EQ(record.row == nullptr ? "" : std::string(record.row->mnemonic), c.mnemonic);
        EXPECT_EQ(describe(record.destination), c.destination);
        std::vector<std::string> sources;
        for (const Operand& source : record.sources) {
            // Unused slots are skipped to match the table, where "lnop" has an empty list and not
            // a run of "" entries.
            if (source.kind != OperandKind::None) sources.push_back(describe(source));
        }
        EXPECT_EQ(sources, c.sources);
    }
}

// Every line the reader hands out, in order.
std::vector<std::string> linesOf(const std::string& source) {
    // Declared before the reader so that it is destroyed after it: the reader works on this file's
    // descriptor.
    MemoryFile input(source);
    LineSource reader(input.fd(), "input");
    reader.start();
    // Holds copies, because a view from the reader points at text the reader manages, and the
    // result must outlast both the next read and the reader itself.
    std::vector<std::string> lines;
    while (const std::optional<std::string_view> line = reader.nextLine()) lines.emplace_back(*line);
    return lines;
}

// A line feed ends a line and is not part of it; text after the last line feed still counts as a
// line.
TEST(cyclemarkLineParser, CutsLines) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(linesOf("il $3,1\n\n# c\nlnop"), (Lines{"il $3,1", "", "# c", "lnop"}));  // no last line feed
    // Empty input has no lines at all, whereas a single line feed makes one empty line.
    EXPECT_EQ(linesOf(""), Lines{});
    EXPECT_EQ(linesOf("\n"), Lines{""});
    // The carriage return stays in the line's text, so the parser gets to see it.
    EXPECT_EQ(linesOf("a\r\n"), Lines{"a\r"});
    // 3 << 20 is 3,145,728 characters. The short lines around it show that growing the buffer
    // loses neither the text before nor the text after.
    const std::string longLine(3 << 20, 'x');  // longer than a block: the buffer grows
    EXPECT_EQ(linesOf("a\n" + longLine + "\nb\n"), (Lines{"a", longLine, "b"}));
}

TEST(cyclemarkLineParser, VariantDecidesKnownMnemonics) {
    // The row is read without a null check, which holds because an unknown mnemonic throws before
    // a record is returned.
    EXPECT_EQ(parseOne("dfceq $3,$4,$5", Variant::NordaVdq).row->mnemonic, "dfceq");
    EXPECT_THROW(parseOne("dfceq $3,$4,$5", Variant::Norda), EarlyExit);
}

// The message is the complete standard error text, final line feed included.
struct ErrorCase {
    const char* line;
    std::string message;
};

// A missing or malformed register is an "invalid reg", while a missing symbol is a "missing
// operand": "a $3,$4" lacks its third register, "ai $3,$4" its immediate. A trailing comma is
// enough to make the symbol present but empty, which is why "ai $3,$4," parses in kLines.
const ErrorCase kErrors[] = {
    {"ai $3,$1000,1", "Found invalid reg in line (ai $3,$1000,1)\n"},
    {"ai $3,$x,1", "Found invalid reg in line (ai $3,$x,1)\n"},
    {"ai $3,4,1", "Found invalid reg in line (ai $3,4,1)\n"},
    {"ai $3,$", "Found invalid reg in line (ai $3,$)\n"},
    {"a $3,$4", "Found invalid reg in line (a $3,$4)\n"},
    {"ai $3,$4", "Found missing operand in line (ai $3,$4)\n"},
    {"il $3", "Found missing operand in line (il $3)\n"},
    {"selb $3,$4", "Found invalid reg in line (selb $3,$4)\n"},
    {"stqd $3", "Found missing operand in line (stqd $3)\n"},
    {"brsl $lr", "Found missing operand in line (brsl $lr)\n"},
    {"foo $3", "unknown mnemonic in line:\nfoo $3\n"},
    {"loop ai $3,$3,1", "unknown mnemonic in line:\nloop ai $3,$3,1\n"},
    {"b loop", "unknown mnemonic in line:\nb loop\n"},
    {"a,$3", "unknown mnemonic in line:\na,$3\n"},
};

TEST(cyclemarkLineParser, ErrorsEndTheRunWithStatusOne) {
    for (const ErrorCase& c : kErrors) {
        SCOPED_TRACE(c.line);
        try {
            parseOne(c.line);
            // Reached only when no exception was thrown. It records the failure without leaving
            // the loop, so the remaining rows still run.
            ADD_FAILURE() << "parsed";
        } catch (const EarlyExit& exit) {
            EXPECT_EQ(exit.status, 1);
            EXPECT_EQ(exit.standardError, c.message);
            EXPECT_EQ(exit.standardOutput, "");
        }
    }
}

// What a line parses to, or the message it ends the run with.
std::string parsed(std::string_view line, std::size_t readableBeyond) {
    // Success and failure both become one string, so a single comparison also catches a line that
    // parses in one setting and fails in the other.
    try {
        const LineRecord record = parseLine(line, 1, instructionTable(Variant::Norda), readableBeyond);
        std::string text = std::to_string(static_cast<int>(record.kind)) + " " +
                           (record.row == nullptr ? "" : std::string(record.row->mnemonic)) + " " +
                           describe(record.destination);
        // Empty slots add a blank here, unlike in the first test, so an operand that moved to
        // another slot changes the text.
        for (const Operand& source : record.sources) text += " " + describe(source);
        return text;
    } catch (const EarlyExit& exit) {
        return exit.standardError;
    }
}

// The line reader lets the scans read a word's width behind a line, where the next line or line
// feeds are: whatever is there, every line parses as it does alone.
TEST(cyclemarkLineParser, WhatFollowsALineChangesNothing) {
    std::vector<std::string> lines;
    for (const LineCase& c : kLines) lines.emplace_back(c.line);
    for (const ErrorCase& c : kErrors) lines.emplace_back(c.line);
    // Longer than a word, so that whole words are read inside the line too.
    for (const char* line :
         {"\tselb\t$100,$101,$102,$103", "\tLQD\t$127,1008($sp)  # x", "loop_label_7:\tstqd $9,-32($lr)",
          "\tai\t$99,$12,some.long_symbol-name", "\tbrnz\t$120,.L_a_very_long_label", "\tai\t$9,$1234,5",
          "\trotqmbybi\t$3,$4,$5", "\tROTQMBII\t$1,$2,3", "\tshlqbyi\t$1,$2,3"}) {
        lines.emplace_back(line);
    }
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        // With nothing readable beyond the line, this result is the reference for the runs below.
        const std::string alone = parsed(line, 0);
        // Each text is eight characters long, matching the 8 passed below, and would change the
        // result if a scan took it for part of the line. Behind "ai $3,$4", the text ",($7,($8"
        // looks like the missing operand; behind "lnop", "abcdefgh" would lengthen the mnemonic.
        for (const char* behind : {"\n\n\n\n\n\n\n\n", ",($7,($8", "$1234567", "abcdefgh", "        "}) {
            const std::string buffer = line + behind;
            // The substr is taken on a view, so the bytes behind the line stay readable in
            // `buffer`. Calling substr on the string itself would make a copy that ends with the
            // line.
            EXPECT_EQ(parsed(std::string_view(buffer).substr(0, line.size()), 8), alone) << "followed by " << behind;
        }
    }
}

// Calls `parseBranch` directly with a record in which just the text is set, skipping the
// classification that `parseLine` does first.
TEST(cyclemarkLineParser, BranchWithAnUnfitRowIsAnInternalError) {
    LineRecord record;
    record.text = "lnop";
    try {
        parseBranch(record, instructionTable(Variant::Norda));
        ADD_FAILURE() << "parsed";
    } catch (const EarlyExit& exit) {
        EXPECT_EQ(exit.status, 1);
        EXPECT_EQ(exit.standardError, "Unknown branch target  for op0\n");
    }
}

// Operand numbers start at 0 and count symbols as well as registers: in "lqd $5,16($sp)" operand 1
// is 16 and operand 2 is $sp, register 1.
TEST(cyclemarkLineParser, OperandGetters) {
    EXPECT_EQ(getRegisterOperand("lqd $5,16($sp)", 2), 1u);
    EXPECT_EQ(getRegisterOperand("selb $3,$4,$5,$6", 3), 6u);
    // Three digits are accepted as they stand, even 999; the four digits of $1000 in kErrors are
    // an error.
    EXPECT_EQ(getRegisterOperand("ai $3,$999,1", 1), 999u);
    EXPECT_THROW(getRegisterOperand("ai $3,$4,$5", 4), EarlyExit);
    EXPECT_EQ(getSymbolOperand("ai $3,$4,sym", 2), "sym");
    // '+' is not a word character, so the symbol ends before it.
    EXPECT_EQ(getSymbolOperand("br loop+4", 0), "loop");
    // A symbol number out of range, too high or negative, gives no value, whereas a missing
    // register throws.
    EXPECT_EQ(getSymbolOperand("ai $3,$4,sym", 4), std::nullopt);
    EXPECT_EQ(getSymbolOperand("ai $3,$4,sym", -1), std::nullopt);
}

}  // namespace
