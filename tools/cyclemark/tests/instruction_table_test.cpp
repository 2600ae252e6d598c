// Checks both compiled instruction tables row by row against the row list in its compact notation
// (mnemonic, operand kinds as digits, "/" unit class, "f1"/"f2" flag, branch hint), and the lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "instruction_table.h"
#include "messages.h"
#include "text_scan.h"

namespace {

using namespace cyclemark;

// The "norda" rows in table order.
constexpr const char* kNordaRowList = R"(
stop 5000/9; stop 0000/9; lnop 0000/11; sync 0000/9; syncc 0000/9; dsync 0000/9; r60 5000/11;
mfspr 1500/10; rdch 1500/10; rchcnt 1500/10; r50 5500/11; lr 1200/0; ori 1250/0; orhi 1250/0;
orbi 1250/0; sf 1230/0; or 1230/0; bg 1230/0; sfh 1230/0; nor 1230/0; absdb 1230/2; rot 1230/1;
rotm 1230/1; rotma 1230/1; shl 1230/1; roth 1230/1; rothm 1230/1; rotmah 1230/1; shlh 1230/1;
sfi 1250/0; sfhi 1250/0; roti 1250/1; rotmi 1250/1; rotmai 1250/1; shli 1250/1; rothi 1250/1;
rothmi 1250/1; rotmahi 1250/1; shlhi 1250/1; hbra 5500/2; hbrr 5500/2; andi 1250/0; andhi 1250/0;
andbi 1250/0; a 1230/0; and 1230/0; cg 1230/0; ah 1230/0; nand 1230/0; avgb 1230/2; ai 1250/0;
ahi 1250/0; brz 1500/9 f1 hbrr; stqa 1500/7 f1; brnz 1500/9 f2 hbrr; mtspr 5200/10; wrch 5200/10;
brhz 1500/9 f1 hbrr; hbcz 1000/11; hbcnz 1000/11; hbchz 1000/11; hbchnz 1000/11;
brhnz 1500/9 f2 hbrr; stqr 1500/7 f1; stqd 1520/7 f1; bif 1200/9 hbr; biz 1200/9 f1 hbr;
bife 1200/9 hbr; bize 1200/9 hbr; bifd 1200/9 hbr; bizd 1200/9 hbr; binz 1200/9 f2 hbr;
bit 1200/9 hbr; binze 1200/9 hbr; bite 1200/9 hbr; binzd 1200/9 hbr; bitd 1200/9 hbr;
bihf 1200/9 hbr; bihz 1200/9 f1 hbr; bihfe 1200/9 hbr; bihze 1200/9 hbr; bihfd 1200/9 hbr;
bihzd 1200/9 hbr; bihnz 1200/9 f2 hbr; biht 1200/9 hbr; bihnze 1200/9 hbr; bihte 1200/9 hbr;
bihnzd 1200/9 hbr; bihtd 1200/9 hbr; hbii 1200/11; r41 1200/11; r42 1200/11; r43 1200/11;
stopd 1230/9; stqx 1230/7 f1; r11 1230/11; r12 1230/11; r13 1230/11; r14 1230/11; r15 1230/11;
r16 1230/11; r17 1230/11; bra 5000/9 hbra; lqa 1500/7; brasl 1500/9 hbra; br 5000/9 hbrr;
fsmbi 1500/8; brsl 1500/9 hbrr; lqr 1500/7; lqd 1520/7; bi 2000/9 hbr; bie 2000/9 hbr;
bid 2000/9 hbr; bisl 1200/9 hbr; bisle 1200/9 hbr; bisld 1200/9 hbr; iret 0000/9; iret 2000/9;
irete 0000/9; irete 2000/9; iretd 0000/9; iretd 2000/9; bisled 1200/9 hbr; bislede 1200/9 hbr;
bisledd 1200/9 hbr; hbr 5200/7; hbrp 5000/11; r31 2000/11; r32 2000/11; r33 2000/11; gb 1200/8;
gbh 1200/8; gbb 1200/8; fsm 1200/8; fsmh 1200/8; fsmb 1200/8; frest 1200/8; frsqest 1200/8;
r00 1230/11; r01 1230/11; r02 1230/11; r03 1230/11; lqx 1230/7; rotqbybi 1230/8; rotqmbybi 1230/8;
shlqbybi 1230/8; r04 1230/11; r05 1230/11; r06 1230/11; r07 1230/11; cbx 1230/8; chx 1230/8;
cwx 1230/8; cdx 1230/8; rotqbi 1230/8; rotqmbi 1230/8; shlqbi 1230/8; rotqby 1230/8;
rotqmby 1230/8; shlqby 1230/8; r20 1250/11; orx 1200/9; cbd 1250/8; chd 1250/8; cwd 1250/8;
cdd 1250/8; rotqbii 1250/8; rotqmbii 1250/8; shlqbii 1250/8; rotqbyi 1250/8; rotqmbyi 1250/8;
shlqbyi 1250/8; r70 0000/6; nop 0000/6; nop 2000/6; r72 0000/6; r73 0000/6; il 1500/0; ilhu 1500/0;
ilh 1500/0; ila 1500/0; xori 1250/0; xorhi 1250/0; xorbi 1250/0; cgt 1230/0; xor 1230/0;
cgth 1230/0; eqv 1230/0; cgtb 1230/0; sumb 1230/2; hgt 2300/0; hgt 1230/0; cgti 1250/0;
cgthi 1250/0; cgtbi 1250/0; hgti 2500/0; hgti 1250/0; clz 1200/0; xswd 1200/0; xshw 1200/0;
cntb 1200/2; xsbh 1200/0; clgt 1230/0; andc 1230/0; fcgt 1230/0; fa 1230/3; fs 1230/3; fm 1230/3;
clgth 1230/0; orc 1230/0; fcmgt 1230/0; dfa 1230/5; dfs 1230/5; dfm 1230/5; clgtb 1230/0;
hlgt 2300/0; hlgt 1230/0; clgti 1250/0; clgthi 1250/0; clgtbi 1250/0; hlgti 2500/0; hlgti 1250/0;
iohl 1500/0; addx 1230/0; sfx 1230/0; cgx 1230/0; bgx 1230/0; mpyhha 1230/4; mpyhhau 1230/4;
dfma 1230/5; dfms 1230/5; dfnms 1230/5; dfnma 1230/5; r80 1250/6; fscrrd 1000/5; mpyi 1250/4;
mpyui 1250/4; cflts 1250/4; cfltu 1250/4; csflt 1250/4; cuflt 1250/4; fesd 1200/5; frds 1200/5;
fscrwr 2000/4; ceq 1230/0; fceq 1230/0; mpy 1230/4; mpyh 1230/4; mpyhh 1230/4; mpys 1230/4;
ceqh 1230/0; fcmeq 1230/0; mpyu 1230/4; mpyhhu 1230/4; ceqb 1230/0; fi 1230/4; heq 2300/0;
heq 1230/0; ceqi 1250/0; ceqhi 1250/0; ceqbi 1250/0; heqi 2500/0; heqi 1250/0; selb 1234/0;
shufb 1234/8; mpya 1234/4; fnms 1234/3; fma 1234/3; fms 1234/3; syscall 1250/10
)";

// One entry of the row list as written. Latency, stall and pipe are missing on purpose: timingOf
// derives them from the class, the mnemonic and the variant. The defaults let kVdqRowsBehind give
// just the first three values.
struct ExpectedRow {
    std::string mnemonic;
    std::string operands;  // four digits
    // Indexes the timing table in timingOf, so it must stay within 0 to 11.
    unsigned unitClass;
    unsigned flag = 0;
    std::string hint = {};
};

// Splits at semicolons and then at white space, so line breaks in the list don't matter. "brz
// 1500/9 f1 hbrr" becomes mnemonic brz, operands 1500, class 9, flag 1 and hint hbrr. The list
// must not end in a semicolon: the line break behind it would count as an entry without a layout,
// and substr(5) would throw.
std::vector<ExpectedRow> parseRowList(const std::string& list) {
    std::vector<ExpectedRow> rows;
    std::stringstream entries(list);
    std::string entry;
    while (std::getline(entries, entry, ';')) {
        std::stringstream words(entry);
        ExpectedRow row;
        std::string layout;
        words >> row.mnemonic >> layout;
        // The layout has fixed positions: four digits, a slash, then a class of one or two digits.
        // "1250/10" gives operands 1250 and class 10.
        row.operands = layout.substr(0, 4);
        row.unitClass = static_cast<unsigned>(std::stoul(layout.substr(5)));
        // The optional words may come in either order, or not at all.
        for (std::string word; words >> word;) {
            if (word == "f1" || word == "f2") {
                row.flag = static_cast<unsigned>(word[1] - '0');
            } else {
                // Whatever is not a flag is taken as the hint, so a misspelt flag shows up as a
                // hint mismatch in the row comparison.
                row.hint = word;
            }
        }
        rows.push_back(row);
    }
    return rows;
}

// The rows only the "nordavdq" variant has, each behind the named row.
const std::vector<std::pair<std::string, ExpectedRow>> kVdqRowsBehind = {
    {"fcgt", {"dfcgt", "1230", 5}}, {"fcmgt", {"dfcmgt", "1230", 5}}, {"fscrwr", {"dftsv", "1250", 5}},
    {"fceq", {"dfceq", "1230", 5}}, {"fcmeq", {"dfcmeq", "1230", 5}},
};

// What a class settles about a row, with the same three values that InstructionRow is checked for.
struct ClassTiming {
    unsigned latency;
    unsigned stall;
    Pipe pipe;
};

// Gives the expected timing without looking at the compiled table. The two mnemonics tested first
// belong to class 2, which would otherwise give them latency 4 on the even pipe, as it does for
// absdb. They must therefore be caught before the class is used.
ClassTiming timingOf(const ExpectedRow& row, Variant variant) {
    if (row.mnemonic == "hbra" || row.mnemonic == "hbrr") return {15, 0, Pipe::Odd};
    // One entry per class, in class order: 0 to 6 are even-pipe, 7 to 11 odd-pipe. Class 5 is the
    // one with a stall, so dfa expects latency 13 and stall 6.
    static const ClassTiming kNorda[] = {
        {2, 0, Pipe::Even}, {4, 0, Pipe::Even},  {4, 0, Pipe::Even}, {6, 0, Pipe::Even},
        {7, 0, Pipe::Even}, {13, 6, Pipe::Even}, {1, 0, Pipe::Even}, {6, 0, Pipe::Odd},
        {4, 0, Pipe::Odd},  {4, 0, Pipe::Odd},   {6, 0, Pipe::Odd},  {1, 0, Pipe::Odd},
    };
    // The variants differ in timing for class 5 alone: dfa drops from 13 with stall 6 to 9 without
    // a stall. The other classes fall through to the shared table.
    if (row.unitClass == 5 && variant == Variant::NordaVdq) return {9, 0, Pipe::Even};
    return kNorda[row.unitClass];
}

// Builds the full expected order for a variant. Position matters, since the test compares row i
// with row i; an added row must stand directly behind its named row, as dfcgt does behind fcgt.
std::vector<ExpectedRow> expectedRows(Variant variant) {
    std::vector<ExpectedRow> rows;
    for (const ExpectedRow& row : parseRowList(kNordaRowList)) {
        rows.push_back(row);
        if (variant == Variant::Norda) continue;
        for (const auto& [behind, added] : kVdqRowsBehind) {
            // Matches by name, so a name that occurred twice in the list would get the added row
            // twice. The five names used here occur once each.
            if (behind == row.mnemonic) rows.push_back(added);
        }
    }
    return rows;
}

// Carries no state of its own; it lets each TEST_P below run once for each variant.
class cyclemarkTable : public testing::TestWithParam<Variant> {};

TEST_P(cyclemarkTable, EveryRowMatchesTheRowList) {
    const std::vector<ExpectedRow> expected = expectedRows(GetParam());
    const auto rows = instructionTable(GetParam()).rows();
    // Stops the test on a mismatch, because the loop indexes both sequences by the same i and
    // could run past the end of the shorter one.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Names the row in a failure, which the bare values could not do. The index is needed too,
        // because mnemonics such as nop and iret occur more than once.
        SCOPED_TRACE("row " + std::to_string(i) + " " + expected[i].mnemonic);
        const InstructionRow& row = rows[i];
        EXPECT_EQ(row.mnemonic, expected[i].mnemonic);
        for (std::size_t op = 0; op < 4; ++op) {
            // Relies on the numeric values of OperandKind: the digit is the enumerator's number, 0
            // for None, 1 to 4 for RT, RA, RB and RC, and 5 for SYM. Reordering the enumerators
            // breaks this check.
            EXPECT_EQ(static_cast<int>(row.operands[op]), expected[i].operands[op] - '0') << "op" << op;
        }
        EXPECT_EQ(row.unitClass, expected[i].unitClass);
        EXPECT_EQ(row.flag, expected[i].flag);
        EXPECT_EQ(row.hint, expected[i].hint);
        // Derived from the expected row, not the compiled one, so a wrong class in the table
        // cannot bring along a matching wrong timing.
        const ClassTiming timing = timingOf(expected[i], GetParam());
        EXPECT_EQ(row.latency, timing.latency);
        EXPECT_EQ(row.stall, timing.stall);
        EXPECT_EQ(row.pipe, timing.pipe);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, cyclemarkTable, testing::Values(Variant::Norda, Variant::NordaVdq),
                         [](const testing::TestParamInfo<Variant>& info) {
                             // Replaces the index that would otherwise end the test name, so that
                             // a failure tells which variant it concerns.
                             return info.param == Variant::Norda ? "norda" : "nordavdq";
                         });

// The lookup as the row order defines it, row by row: the reference for the hashed lookup.
const InstructionRow* firstRowNamed(const InstructionTable& table, std::string_view word) {
    // Goes through the rows in table order, so a repeated mnemonic gives its first row: hgt gives
    // the one with operands 2300, not 1230.
    for (const InstructionRow& row : table.rows()) {
        // The four-iterator form also compares lengths, so "ro" does not match "rot". Only the
        // word is folded to lower case; the row's mnemonic is compared as it stands. An empty word
        // matches no row.
        if (std::equal(word.begin(), word.end(), row.mnemonic.begin(), row.mnemonic.end(),
                       [](char a, char b) { return toLowerAscii(a) == b; })) {
            return &row;
        }
    }
    return nullptr;
}

// Every mnemonic of both variants, and words one edit away from each: cut short, lengthened, each
// character changed in its case bit (other characters for digits) or to its neighbour.
std::vector<std::string> wordsNearTheMnemonics() {
    // Edge cases that edits may not produce: an empty word, a lone space, the characters just
    // before 'A' and 'a' (which differ from each other only in the case bit), and a word one
    // character longer than rotqmbybi.
    std::vector<std::string> words = {"", " ", "@", "`", "rotqmbybi9", "x"};
    // Both variants feed one list, so the plain table is also asked for words such as dfcgt that
    // only the other one has. Repeated words do no harm.
    for (const Variant variant : {Variant::Norda, Variant::NordaVdq}) {
        for (const InstructionRow& row : instructionTable(variant).rows()) {
            const std::string mnemonic(row.mnemonic);
            words.push_back(mnemonic);
            // Needs a mnemonic of at least one character; "a" becomes the empty word.
            words.push_back(mnemonic.substr(0, mnemonic.size() - 1));
            // A lengthened word can be a mnemonic itself, as "fm" becomes "fma". The expected
            // result therefore comes from firstRowNamed and is not assumed to be null.
            words.push_back(mnemonic + "a");
            words.push_back(mnemonic + ".");
            for (std::size_t i = 0; i < mnemonic.size(); ++i) {
                // 0x20 turns 'a' into 'A', which must still be found, but '7' into a control
                // character, which must not be folded back. 0x01 turns 'b' into 'c', and 'a' into
                // a character that is no letter.
                for (const int change : {0x20, 0x01}) {
                    std::string word = mnemonic;
                    word[i] = static_cast<char>(word[i] ^ change);
                    words.push_back(word);
                }
            }
        }
    }
    return words;
}

TEST_P(cyclemarkTable, HashedLookupFindsTheFirstRowOfTheWord) {
    const InstructionTable& table = instructionTable(GetParam());
    for (const std::string& word : wordsNearTheMnemonics()) {
        // Compares addresses, not contents, so finding a later row of the same mnemonic fails. Two
        // null pointers agree that the word is unknown.
        EXPECT_EQ(table.find(word), firstRowNamed(table, word)) << "word \"" << word << "\"";
    }
}

TEST(cyclemarkTables, RowCounts) {
    // Fixed numbers catch what the row comparison cannot: a row dropped from both the list and the
    // table would leave those two equal.
    EXPECT_EQ(instructionTable(Variant::Norda).rows().size(), 270u);
    // The 270 shared rows and the five of kVdqRowsBehind.
    EXPECT_EQ(instructionTable(Variant::NordaVdq).rows().size(), 275u);
}

// A sample of rows in full: mnemonic, op0-op3, latency, stall, pipe, class, hint, flag.
struct FullRow {
    // Picks the table to search. Unlike ExpectedRow, this type spells out the timing, so the
    // samples depend on neither parseRowList nor timingOf.
    Variant variant;
    const char* mnemonic;
    std::array<OperandKind, 4> operands;
    unsigned latency, stall;
    Pipe pipe;
    unsigned unitClass;
    const char* hint;
    unsigned flag;
};

// Short names keep a sample's four operands readable in one cell; the source count further down
// uses them as well.
constexpr auto N = OperandKind::None;
constexpr auto T = OperandKind::RT;
constexpr auto A = OperandKind::RA;
constexpr auto B = OperandKind::RB;
constexpr auto C = OperandKind::RC;
constexpr auto S = OperandKind::SYM;
constexpr auto kN = Variant::Norda;
constexpr auto kV = Variant::NordaVdq;
constexpr auto kEven = Pipe::Even;
constexpr auto kOdd = Pipe::Odd;

// Samples go through find, so a repeated mnemonic must be given with its first row's operands: hgt
// is A, B and nop has none. dfma and fscrrd appear under both variants because their timing
// differs: latency 13 and stall 6 against latency 9 and stall 0.
const FullRow kFullRows[] = {
    {kN, "stop", {S, N, N, N}, 4, 0, kOdd, 9, "", 0},     {kN, "hbrr", {S, S, N, N}, 15, 0, kOdd, 2, "", 0},
    {kV, "hbra", {S, S, N, N}, 15, 0, kOdd, 2, "", 0},    {kN, "stqd", {T, S, A, N}, 6, 0, kOdd, 7, "", 1},
    {kN, "brnz", {T, S, N, N}, 4, 0, kOdd, 9, "hbrr", 2}, {kN, "bisl", {T, A, N, N}, 4, 0, kOdd, 9, "hbr", 0},
    {kN, "dfma", {T, A, B, N}, 13, 6, kEven, 5, "", 0},   {kV, "dfma", {T, A, B, N}, 9, 0, kEven, 5, "", 0},
    {kN, "selb", {T, A, B, C}, 2, 0, kEven, 0, "", 0},    {kN, "mtspr", {S, A, N, N}, 6, 0, kOdd, 10, "", 0},
    {kN, "absdb", {T, A, B, N}, 4, 0, kEven, 2, "", 0},   {kN, "fa", {T, A, B, N}, 6, 0, kEven, 3, "", 0},
    {kN, "mpyi", {T, A, S, N}, 7, 0, kEven, 4, "", 0},    {kN, "fscrrd", {T, N, N, N}, 13, 6, kEven, 5, "", 0},
    {kV, "fscrrd", {T, N, N, N}, 9, 0, kEven, 5, "", 0},  {kV, "dftsv", {T, A, S, N}, 9, 0, kEven, 5, "", 0},
    {kN, "nop", {N, N, N, N}, 1, 0, kEven, 6, "", 0},     {kN, "lqd", {T, S, A, N}, 6, 0, kOdd, 7, "", 0},
    {kN, "shufb", {T, A, B, C}, 4, 0, kOdd, 8, "", 0},    {kN, "iret", {N, N, N, N}, 4, 0, kOdd, 9, "", 0},
    {kN, "rdch", {T, S, N, N}, 6, 0, kOdd, 10, "", 0},    {kN, "lnop", {N, N, N, N}, 1, 0, kOdd, 11, "", 0},
    {kN, "hgt", {A, B, N, N}, 2, 0, kEven, 0, "", 0},     {kN, "rot", {T, A, B, N}, 4, 0, kEven, 1, "", 0},
};

TEST(cyclemarkTables, SampleRowsInFull) {
    for (const FullRow& expected : kFullRows) {
        SCOPED_TRACE(expected.mnemonic);
        const InstructionRow* row = instructionTable(expected.variant).find(expected.mnemonic);
        // Must end the test here, since the checks below dereference the row.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->operands, expected.operands);
        EXPECT_EQ(row->latency, expected.latency);
        EXPECT_EQ(row->stall, expected.stall);
        EXPECT_EQ(row->pipe, expected.pipe);
        EXPECT_EQ(row->unitClass, expected.unitClass);
        EXPECT_EQ(row->hint, expected.hint);
        EXPECT_EQ(row->flag, expected.flag);
    }
}

// Guards an upper limit on the operands an instruction reads, for code that sets aside room for
// three sources.
TEST(cyclemarkTables, NoRowHasMoreThanThreeSources) {
    for (const Variant variant : {kN, kV}) {
        for (const InstructionRow& row : instructionTable(variant).rows()) {
            int sources = 0;
            for (const OperandKind kind : row.operands) {
                // RT counts as a source only in rows flagged as reading it; elsewhere it is the
                // result. selb has T, A, B and C and comes to exactly three this way, where
                // counting T would give four. A symbol counts too, although it names no register.
                sources += kind == S || kind == A || kind == B || kind == C || (kind == T && row.flag == kReadsRt);
            }
            EXPECT_LE(sources, 3) << row.mnemonic;
        }
    }
}

// One source line and the row it must lead to, covering the way from raw text to mnemonic that the
// word-based tests skip.
struct LookupCase {
    Variant variant;
    const char* line;
    const char* mnemonic;  // null: unknown, the run ends with status 1; else the first row with it
};

// The cases fix where a mnemonic starts and ends. A label is skipped with or without a space
// before its colon, but "loop ai" has no colon, so "loop" is taken as the mnemonic and is unknown.
// A space, a tab or the end of the line ends a mnemonic; a comma does not, so "a,$3" is unknown.
// Upper case is accepted.
const LookupCase kLookups[] = {
    {kN, "STQD $3,0($1)", "stqd"},
    {kN, "stop", "stop"},
    {kN, "\tstop 0x3fff", "stop"},
    {kN, "nop", "nop"},
    {kN, "iret", "iret"},
    {kN, "hgt $3", "hgt"},
    {kN, "a,$3", nullptr},
    {kN, "a $3,$4,$5", "a"},
    {kN, "a\t$3,$4,$5", "a"},
    {kN, "dfcgt $3,$4,$5", nullptr},
    {kV, "dfcgt $3,$4,$5", "dfcgt"},
    {kN, "loop: ai $3,$3,1", "ai"},
    {kN, "  .L_2 :\tAi $3,$3,1", "ai"},
    {kN, "loop ai $3,$3,1", nullptr},
    {kN, "ai", "ai"},
    {kN, "r70", "r70"},
    {kN, "", nullptr},
    {kN, "rotqmbybix $1", nullptr},
};

TEST(cyclemarkLookup, FirstMatchingRowOrUnknown) {
    for (const LookupCase& c : kLookups) {
        SCOPED_TRACE(c.line);
        const InstructionTable& table = instructionTable(c.variant);
        if (c.mnemonic == nullptr) {
            // Caught by hand because both the status and the text are checked. Any other exception
            // type escapes and fails the test.
            try {
                lookupMnemonic(table, c.line);
                // Reached only when the lookup returns; it records the failure and lets the
                // remaining cases run.
                ADD_FAILURE() << "found a row";
            } catch (const EarlyExit& exit) {
                EXPECT_EQ(exit.status, 1);
                // The message repeats the whole line as it was given, not just the word that was
                // not found.
                EXPECT_EQ(exit.standardError, std::string("unknown mnemonic in line:\n") + c.line + "\n");
            }
            // Keeps a null mnemonic away from the comparison below, which needs a real string.
            continue;
        }
        const InstructionRow& row = lookupMnemonic(table, c.line);
        for (const InstructionRow& candidate : table.rows()) {
            if (candidate.mnemonic == c.mnemonic) {
                // Compares addresses and then stops at the first row of that name, so for "iret"
                // the row with operands 2000 would fail although its mnemonic is right.
                EXPECT_EQ(&row, &candidate) << "not the first row of " << c.mnemonic;
                break;
            }
        }
    }
}

}  // namespace
