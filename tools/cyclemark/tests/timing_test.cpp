// The timing model and the annotated prefix, as small programs with their expected lines, and the
// size of every directive. The programs go through the pass the program runs: read from a file,
// parsed, scheduled and written line by line to a file.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "annotated_output.h"
#include "directives.h"
#include "line_parser.h"
#include "memory_file.h"
#include "messages.h"
#include "output_sink.h"
#include "scheduler.h"
#include "source_files.h"

namespace {

using namespace cyclemark;
using cyclemark::tests::MemoryFile;

// Both results of one run, kept apart so that a test can check the listing and the warnings
// separately.
struct Annotated {
    std::string output;
    std::string warnings;
};

// The listing and warnings of `source`; a failure of the run is thrown as the program would end.
Annotated annotateText(const std::string& source, Variant variant, OutputLayout layout = {}) {
    // The files are declared before the reader and the sink that use their descriptors, so they
    // are destroyed after them.
    Annotated result;
    MemoryFile input(source);
    MemoryFile output;
    LineSource lines(input.fd(), "input");
    // The reader has to be started before `annotate` pulls lines from it.
    lines.start();
    OutputSink listing(output.fd(), "output", OutputSink::Mode::Direct);
    // `annotate` returns a failure as a value. Warnings arrive through the callback and are joined
    // in the order they are raised.
    const std::optional<EarlyExit> failure = annotate(lines, instructionTable(variant), layout, listing,
                                                      [&](const std::string& text) { result.warnings += text; });
    // Thrown so that a failed run can't pass for a short listing: a test that doesn't expect it
    // fails at once.
    if (failure) throw *failure;
    // The sink holds text back before writing, so it has to be finished before the file is read;
    // otherwise the end of the listing could be absent.
    EXPECT_TRUE(listing.finish());
    result.output = output.contents();
    return result;
}

// One source line and the prefix expected before it (blanks after the prefix are implied).
struct Line {
    // Column 0 holds the pipeline, 0 or 1, and column 1 the pair mark. Cycle c stands in column 3
    // + c % 50 as its last digit, or as '-' while the instruction waits. In "0   -23" the
    // instruction waits in cycle 1, issues in cycle 2 and is last busy in cycle 3.
    const char* prefix;
    const char* text;
};

// The lines serve twice: their texts joined make the source, and their prefixes and texts together
// make the expected listing.
struct Program {
    const char* what;
    Variant variant;
    std::vector<Line> lines;
    // Stands last with a default, so programs that expect no warnings can leave it out.
    const char* warnings = "";
};

constexpr auto kN = Variant::Norda;
constexpr auto kV = Variant::NordaVdq;

// Pairs get 'D' when both words issue in the same cycle and 'd' when the second has to wait.
// Pairing also depends on the address, with the first word on a multiple of 8. After `il` at 0,
// one `.word` puts `lnop` at 8, so no pair forms; two put it at 12, a second word, and it pairs.
// In the repeat program three `nop`s take 12 bytes, doubled to 24, so `lnop` starts a new pair;
// unscaled it would sit at 12 and pair with the last `nop`.
const Program kPrograms[] = {
    {"a dependency wait",
     kN,
     {
         {"0  01", "ai $3,$4,1"},
         {"0   -23", "ai $5,$3,2"},
     }},
    {"dual issue of an even and an odd instruction",
     kN,
     {
         {"0D 01", "il $3,1"},
         {"1D 0", "lnop"},
     }},
    {"a pair delayed by an operand in flight",
     kN,
     {
         {"0d 01", "ai $3,$4,1"},
         {"1d --234567", "lqd $5,0($3)"},
     }},
    {"a pair delayed by exactly one cycle",
     kN,
     {
         {"0D 01", "il $3,1"},
         {"1D 0", "lnop"},
         {"0d  1", "nop"},
         {"1d  -234567", "lqd $5,0($3)"},
     }},
    {"only the pair's own marks change",
     kN,
     {
         {"0D 01", "il $3,1"},
         {"1D 0", "lnop"},
         {"0   1", "nop"},
         {"0    2", "nop"},
         {"0D    34", "il $4,2"},
         {"1D    3", "lnop"},
     }},
    {"double precision stalls the next issue",
     kN,
     {
         {"0  0123456789012", "dfa $3,$4,$5"},
         {"0   ------7", "nop"},
         {"0          8", "nop"},
     }},
    {"double precision without a stall",
     kV,
     {
         {"0  012345678", "dfa $3,$4,$5"},
         {"0   1", "nop"},
     }},
    {"a stalling instruction never pairs",
     kN,
     {
         {"0  0123456789012", "dfa $3,$4,$5"},
         {"1   ------7", "lnop"},
     }},
    {"the stall-free variant pairs it",
     kV,
     {
         {"0D 012345678", "dfa $3,$4,$5"},
         {"1D 0", "lnop"},
     }},
    {"the first word of a pair does not pair",
     kN,
     {
         {"1  0", "lnop"},
         {"0   1", "nop"},
         {"1    2", "lnop"},
     }},
    {"an odd instruction after an odd one does not pair",
     kN,
     {
         {"1  0", "lnop"},
         {"1   1", "lnop"},
     }},
    {"non-instruction lines keep a blank prefix; the alignment breaks the pair",
     kN,
     {
         {"", "# comment"},
         {"", "loop:"},
         {"0  01", "loop2: il $3,1"},
         {"", ""},
         {"", "\t.align 3"},
         {"1   1", "lnop"},
     }},
    {"a word directive moves the next instruction to the first word",
     kN,
     {
         {"0  01", "il $3,1"},
         {"", ".word 1"},
         {"1   1", "lnop"},
     }},
    {"two words keep the pair",
     kN,
     {
         {"0D 01", "il $3,1"},
         {"", ".word 1,2"},
         {"1D 0", "lnop"},
     }},
    {"a branch's register target is ready at its end",
     kN,
     {
         {"1  0123", "bi $3"},
         {"0   ---45", "ai $4,$3,1"},
     }},
    {"a branch's tested register is waited for",
     kN,
     {
         {"0d 01", "il $3,0"},
         {"1d --2345", "brz $3,loop"},
     }},
    {"stores do not write their first register",
     kN,
     {
         {"0d 01", "il $3,0"},
         {"1d --234567", "stqd $3,0($1)"},
         {"0     3", "nop $3"},
     }},
    {"registers of 128 and up are always ready",
     kN,
     {
         {"0  01", "ai $200,$3,1"},
         {"0   12", "ai $4,$200,1"},
         {"0    23", "ai $100,$3,1"},
         {"0     -45", "ai $5,$100,1"},
     }},
    {"a repeat block scales the counter, not the timing",
     kN,
     {
         {"", ".rept 2"},
         {"0  0", "nop"},
         {"0   1", "nop"},
         {"0    2", "nop"},
         {"", ".endr"},
         {"1     3", "lnop"},
     }},
    {"a byte-order mark in front of the first line is written, not timed",
     kN,
     {
         {"0D 01", "\xEF\xBB\xBF\til $3,1"},
         {"1D 0", "lnop"},
     }},
    {"a byte-order mark further on is text",
     kN,
     {
         {"0  01", "il $3,1"},
         {"", "\xEF\xBB\xBFlnop"},
     }},
    {"a misaligned instruction is warned about and scheduled",
     kN,
     {
         {"", ".byte 1"},
         {"0  0", "nop"},
         {"", ".endr"},
     },
     "WARNING - Instructions detected to be non-word aligned (0x1) at line 2\n"
     "WARNING - endr directive found at line 3 without a matching rept\n"},
};

std::string expectedOutput(const Program& program, std::size_t width) {
    std::string text;
    for (const Line& line : program.lines) {
        std::string prefix = line.prefix;
        // Pads with blanks up to the text column. An empty prefix becomes a fully blank one, as
        // expected for lines that are not instructions.
        prefix.resize(width, ' ');
        text += prefix + line.text + "\n";
    }
    return text;
}

// Each program is a separate run, so cycles, addresses and register times start afresh and the
// order of the table doesn't matter.
TEST(cyclemarkTiming, ProgramsGiveTheirAnnotatedLines) {
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.what);
        std::string source;
        for (const Line& line : program.lines) source += std::string(line.text) + "\n";
        const Annotated result = annotateText(source, program.variant);
        // 63 is the column where the source text starts in the default layout: 3 columns of marks,
        // 50 of cycles and 10 blanks.
        EXPECT_EQ(result.output, expectedOutput(program, 63));
        EXPECT_EQ(result.warnings, program.warnings);
    }
}

TEST(cyclemarkTiming, PairsAreMarkedAcrossWrittenBlocks) {
    // More comment lines between the two words of a pair than the listing holds before writing: the
    // first word's mark is mended in what was written already.
    const std::string gap(100, '#');
    // The two words of the pair sit at addresses 0 and 4. The gap lines start with '#', so they
    // move neither the address nor the cycle and the pair holds across them.
    std::string source = "il $3,1\n";
    std::string expected = "0D 01" + std::string(58, ' ') + "il $3,1\n";
    // Each round adds 63 + 100 + 1 = 164 bytes to the listing, 1,968,000 in all, before the second
    // word is seen.
    for (int i = 0; i < 12000; ++i) {
        source += gap + "\n";
        expected += std::string(63, ' ') + gap + "\n";
    }
    source += "lnop\n";
    expected += "1D 0" + std::string(59, ' ') + "lnop\n";
    const Annotated result = annotateText(source, kN);
    // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not two texts of
    // about two megabytes each.
    EXPECT_TRUE(result.output == expected) << "the listing differs";
}

TEST(cyclemarkTiming, RunningCountShiftsTheColumns) {
    // The count takes six digits and a blank, so the text column moves from 63 to 63 + 7 = 70.
    OutputLayout layout{70, true};
    const Annotated result = annotateText("il $3,1\n# x\nai $4,$3,1\n", kN, layout);
    // The count on the last line is 000002, the cycle in which `ai` issues after waiting in cycle
    // 1 for $3. The comment line gets 70 blanks and no count.
    const std::string expected = "000000 0  01" + std::string(58, ' ') + "il $3,1\n" + std::string(70, ' ') + "# x\n" +
                                 "000002 0   -23" + std::string(56, ' ') + "ai $4,$3,1\n";
    EXPECT_EQ(result.output, expected);
    layout.width = 77;  // given twice: seven more blank columns, still one count
    EXPECT_EQ(annotateText("nop\n", kN, layout).output, "000000 0  0" + std::string(66, ' ') + "nop\n");
}

TEST(cyclemarkTiming, CyclesWrapEveryFiftyColumns) {
    // nop at cycle 0, then a chain of dependent adds issuing at 1, 3, ..., 49.
    std::string source = "nop\n";
    // The first add finds $3 ready and issues at 1. Each later one waits a cycle for the result
    // before it, so the 25th issues at 1 + 2 * 24 = 49.
    for (int i = 0; i < 25; ++i) source += "ai $3,$3,1\n";
    const Annotated result = annotateText(source, kN);
    // The search starts at the character before the final line feed, so it finds the end of the
    // line before the last; one further on is where the last line begins.
    const std::string last = result.output.substr(result.output.rfind('\n', result.output.size() - 2) + 1);
    std::string prefix(63, ' ');
    prefix[0] = '0';
    prefix[3] = '0';   // cycle 50
    prefix[51] = '-';  // cycle 48, waiting
    prefix[52] = '9';  // cycle 49
    EXPECT_EQ(last, prefix + "ai $3,$3,1\n");
}

TEST(cyclemarkTiming, LongWaitsFillEveryCycleColumn) {
    // A chain of dependent double-precision multiplies: each waits for the previous result.
    const Annotated result = annotateText("dfm $3,$4,$5\ndfm $3,$3,$3\ndfm $3,$3,$3\ndfm $3,$3,$3\n", kN);
    // Cuts out the last line as in the test above, by stepping over the final line feed.
    const std::string last = result.output.substr(result.output.rfind('\n', result.output.size() - 2) + 1);
    // Third result at 13+13+13 = 39; the fourth issues at 39, ends at 52 (cycles 50, 51 wrap).
    std::string prefix(63, ' ');
    prefix[0] = '0';
    // The third multiply issues at 26, so the fourth could go at 27 at the earliest and waits
    // through 38.
    for (int c = 27; c < 39; ++c) prefix[3 + c] = '-';
    // Cycles 50 and 51 land in columns 3 and 4. These are free, as the waiting marks start in
    // column 30, so the two loops don't overwrite each other.
    for (int c = 39; c < 52; ++c) prefix[3 + c % 50] = static_cast<char>('0' + c % 10);
    EXPECT_EQ(last, prefix + "dfm $3,$3,$3\n");
}

// `before` and `after` are the byte counter around the directive, so a directive's size is their
// difference.
struct DirectiveCase {
    const char* line;
    std::uint32_t before;
    std::uint32_t after;
    const char* warning = "";
};

const DirectiveCase kDirectives[] = {
    {".byte 1,2,3", 0, 3},
    {".byte", 0, 0},
    {".byte \t", 0, 0},
    {".quad 1", 0, 8},
    {".short 1,2", 0, 4},
    {".hword 1", 0, 2},
    {".int 1", 0, 4},
    {".integer 7", 0, 4},
    {".long 1,2", 0, 8},
    {".word 1", 0, 4},
    {".WORD 1", 0, 4},
    {".octa 1", 0, 16},
    {".float 1.5", 0, 4},
    {".single 1,2", 0, 8},
    {".double 1.0", 0, 8},
    {".asciz \"ab\"", 0, 3},
    {".ascii \"ab\"", 0, 2},
    {".asciz \"ab\", \"c\"", 0, 5},
    {".ascii \"a\\\"b\"", 0, 2},
    {".string \"a\\x41\"", 0, 3},
    {".string \"a\\0123b\"", 0, 5},
    {".string \"\\n\\\"\"", 0, 3},
    {".align 4", 20, 32},
    {".align 2", 20, 20},
    {".balign 16", 20, 32},
    {".balignw 8,0", 20, 24},
    {".balign 0", 20, 20},
    {".p2align 4,,8", 20, 28},
    {".p2align 4", 20, 32},
    {".p2align 3,,8", 20, 24},
    {".p2alignl 2", 5, 8},
    {".skip 10", 4, 14},
    {".space 3", 0, 3},
    {".fill 3,4", 0, 12},
    {".text", 5, 5},
    {".section .data", 5, 5},
    {".L1: .word 1", 0, 0},
    {"L1: .word 1", 0, 4},
    {".align 32", 20, 20, "WARNING - alignment exponent 32 out of range at line 1\n"},
    {".p2align -1", 20, 20, "WARNING - alignment exponent -1 out of range at line 1\n"},
    {".fill 3", 0, 0, "WARNING - fill directive without a size at line 1\n"},
    {".endr", 8, 8, "WARNING - endr directive found at line 1 without a matching rept\n"},
};

// Builds the record by hand, so `directiveSize` is tested without the parser. The default number 1
// is the line that the warnings in kDirectives name.
LineRecord directiveLine(const char* text, int number = 1) {
    LineRecord record;
    record.kind = LineKind::Directive;
    record.text = text;
    record.lineNumber = number;
    return record;
}

TEST(cyclemarkDirectives, SizesMoveTheCounter) {
    for (const DirectiveCase& c : kDirectives) {
        SCOPED_TRACE(c.line);
        // New for each case, so that the lone `.endr` finds no open block and no case leaves one
        // behind for the next.
        RepeatStack repeats;
        std::string warnings;
        const std::uint32_t after =
            directiveSize(directiveLine(c.line), c.before, repeats, [&](const std::string& text) { warnings += text; });
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(warnings, c.warning);
    }
}

TEST(cyclemarkDirectives, RepeatBlocksMultiplyTheirSize) {
    RepeatStack repeats;
    // No warning is expected in this test, so any that arrives is a failure.
    const WarningSink none = [](const std::string& text) { ADD_FAILURE() << text; };
    // Opening a block leaves the counter as it is; the stack has to remember where the block began
    // until its `.endr`.
    EXPECT_EQ(directiveSize(directiveLine(".rept 3"), 0, repeats, none), 0u);
    // The counter already includes one pass of the 16-byte body, so `.endr` adds the other two: 0
    // + 3 * 16 = 48.
    EXPECT_EQ(directiveSize(directiveLine(".endr"), 16, repeats, none), 48u);  // four instructions
    // A depth of -1 means that no block is open.
    EXPECT_EQ(repeats.depth, -1);
    EXPECT_EQ(directiveSize(directiveLine(".rept 2"), 8, repeats, none), 8u);
    EXPECT_EQ(directiveSize(directiveLine(".rept 3"), 8, repeats, none), 8u);
    // Blocks close from the inside out. The inner body is 12 - 8 = 4 bytes, so three passes end at
    // 8 + 12 = 20.
    EXPECT_EQ(directiveSize(directiveLine(".endr"), 12, repeats, none), 20u);
    // The outer body includes the expanded inner block, 20 - 8 = 12 bytes, so two passes end at 8
    // + 24 = 32.
    EXPECT_EQ(directiveSize(directiveLine(".endr"), 20, repeats, none), 32u);
}

TEST(cyclemarkDirectives, TenNestedRepeatsAndNoMore) {
    RepeatStack repeats;
    const WarningSink none = [](const std::string&) {};
    // None of these blocks is closed, so all ten levels stay open on the one stack that the next
    // call uses.
    for (int i = 1; i <= 10; ++i) directiveSize(directiveLine(".rept 2", i), 0, repeats, none);
    try {
        // Passes 11 as its line number, which the expected message repeats; the 10 in that message
        // is the depth limit.
        directiveSize(directiveLine(".rept 2", 11), 0, repeats, none);
        ADD_FAILURE() << "an eleventh level was accepted";
    } catch (const EarlyExit& exit) {
        EXPECT_EQ(exit.status, 1);
        EXPECT_EQ(exit.standardError, "Maximum repeat depth of 10 exceeded at line 11\n");
    }
}

}  // namespace
