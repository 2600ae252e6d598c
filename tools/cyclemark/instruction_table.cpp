// The two instruction tables, compiled from one list of rows in instruction-set order, and the
// lookup of a line's mnemonic in them.
#include "instruction_table.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <string>

#include "messages.h"
#include "text_scan.h"

namespace cyclemark {
namespace {

// Short names that keep the rows of the table below readable. A row lists just the operands it
// has; the rest of its four places are zero-initialized, and the kind with value 0 has the empty
// name in kOperandKindNames.
constexpr auto T = OperandKind::RT;
constexpr auto A = OperandKind::RA;
constexpr auto B = OperandKind::RB;
constexpr auto C = OperandKind::RC;
constexpr auto S = OperandKind::SYM;

// A kVdqOnly row is left out of the Norda table, so its mnemonic is unknown there.
enum Presence : std::uint8_t { kBoth, kVdqOnly };

struct SourceRow {
    // Must be in lower case and hold no blank or tab: the lookup lowers the characters of the
    // source word, not those of the row, and cuts the word at the first blank.
    std::string_view mnemonic;
    std::array<OperandKind, 4> operands;
    // Selects the timing in kClassTimings and is also copied into the finished row. A number
    // without an entry there stops the build.
    std::uint32_t unitClass;
    std::uint32_t flag = 0;
    // The mnemonic of the branch hint that goes with the row, such as "hbrr" for "brz"; empty
    // where the row names none.
    std::string_view hint = {};
    // Stands last because few rows need it. Those that do must also spell out the flag and the
    // hint in front of it, as in {5, 0, {}, kVdqOnly}.
    Presence presence = kBoth;
};

// Both variants' rows in lookup order; a mnemonic listed twice is only ever found in its first row.
constexpr SourceRow kSourceRows[] = {
    {"stop", {S}, 9},
    {"stop", {}, 9},
    {"lnop", {}, 11},
    {"sync", {}, 9},
    {"syncc", {}, 9},
    {"dsync", {}, 9},
    {"r60", {S}, 11},
    {"mfspr", {T, S}, 10},
    {"rdch", {T, S}, 10},
    {"rchcnt", {T, S}, 10},
    {"r50", {S, S}, 11},
    {"lr", {T, A}, 0},
    {"ori", {T, A, S}, 0},
    {"orhi", {T, A, S}, 0},
    {"orbi", {T, A, S}, 0},
    {"sf", {T, A, B}, 0},
    {"or", {T, A, B}, 0},
    {"bg", {T, A, B}, 0},
    {"sfh", {T, A, B}, 0},
    {"nor", {T, A, B}, 0},
    {"absdb", {T, A, B}, 2},
    {"rot", {T, A, B}, 1},
    {"rotm", {T, A, B}, 1},
    {"rotma", {T, A, B}, 1},
    {"shl", {T, A, B}, 1},
    {"roth", {T, A, B}, 1},
    {"rothm", {T, A, B}, 1},
    {"rotmah", {T, A, B}, 1},
    {"shlh", {T, A, B}, 1},
    {"sfi", {T, A, S}, 0},
    {"sfhi", {T, A, S}, 0},
    {"roti", {T, A, S}, 1},
    {"rotmi", {T, A, S}, 1},
    {"rotmai", {T, A, S}, 1},
    {"shli", {T, A, S}, 1},
    {"rothi", {T, A, S}, 1},
    {"rothmi", {T, A, S}, 1},
    {"rotmahi", {T, A, S}, 1},
    {"shlhi", {T, A, S}, 1},
    {"hbra", {S, S}, 2},
    {"hbrr", {S, S}, 2},
    {"andi", {T, A, S}, 0},
    {"andhi", {T, A, S}, 0},
    {"andbi", {T, A, S}, 0},
    {"a", {T, A, B}, 0},
    {"and", {T, A, B}, 0},
    {"cg", {T, A, B}, 0},
    {"ah", {T, A, B}, 0},
    {"nand", {T, A, B}, 0},
    {"avgb", {T, A, B}, 2},
    {"ai", {T, A, S}, 0},
    {"ahi", {T, A, S}, 0},
    {"brz", {T, S}, 9, kReadsRt, "hbrr"},
    {"stqa", {T, S}, 7, kReadsRt},
    {"brnz", {T, S}, 9, kTestsNonZero, "hbrr"},
    {"mtspr", {S, A}, 10},
    {"wrch", {S, A}, 10},
    {"brhz", {T, S}, 9, kReadsRt, "hbrr"},
    {"hbcz", {T}, 11},
    {"hbcnz", {T}, 11},
    {"hbchz", {T}, 11},
    {"hbchnz", {T}, 11},
    {"brhnz", {T, S}, 9, kTestsNonZero, "hbrr"},
    {"stqr", {T, S}, 7, kReadsRt},
    {"stqd", {T, S, A}, 7, kReadsRt},
    {"bif", {T, A}, 9, 0, "hbr"},
    {"biz", {T, A}, 9, kReadsRt, "hbr"},
    {"bife", {T, A}, 9, 0, "hbr"},
    {"bize", {T, A}, 9, 0, "hbr"},
    {"bifd", {T, A}, 9, 0, "hbr"},
    {"bizd", {T, A}, 9, 0, "hbr"},
    {"binz", {T, A}, 9, kTestsNonZero, "hbr"},
    {"bit", {T, A}, 9, 0, "hbr"},
    {"binze", {T, A}, 9, 0, "hbr"},
    {"bite", {T, A}, 9, 0, "hbr"},
    {"binzd", {T, A}, 9, 0, "hbr"},
    {"bitd", {T, A}, 9, 0, "hbr"},
    {"bihf", {T, A}, 9, 0, "hbr"},
    {"bihz", {T, A}, 9, kReadsRt, "hbr"},
    {"bihfe", {T, A}, 9, 0, "hbr"},
    {"bihze", {T, A}, 9, 0, "hbr"},
    {"bihfd", {T, A}, 9, 0, "hbr"},
    {"bihzd", {T, A}, 9, 0, "hbr"},
    {"bihnz", {T, A}, 9, kTestsNonZero, "hbr"},
    {"biht", {T, A}, 9, 0, "hbr"},
    {"bihnze", {T, A}, 9, 0, "hbr"},
    {"bihte", {T, A}, 9, 0, "hbr"},
    {"bihnzd", {T, A}, 9, 0, "hbr"},
    {"bihtd", {T, A}, 9, 0, "hbr"},
    {"hbii", {T, A}, 11},
    {"r41", {T, A}, 11},
    {"r42", {T, A}, 11},
    {"r43", {T, A}, 11},
    {"stopd", {T, A, B}, 9},
    {"stqx", {T, A, B}, 7, kReadsRt},
    {"r11", {T, A, B}, 11},
    {"r12", {T, A, B}, 11},
    {"r13", {T, A, B}, 11},
    {"r14", {T, A, B}, 11},
    {"r15", {T, A, B}, 11},
    {"r16", {T, A, B}, 11},
    {"r17", {T, A, B}, 11},
    {"bra", {S}, 9, 0, "hbra"},
    {"lqa", {T, S}, 7},
    {"brasl", {T, S}, 9, 0, "hbra"},
    {"br", {S}, 9, 0, "hbrr"},
    {"fsmbi", {T, S}, 8},
    {"brsl", {T, S}, 9, 0, "hbrr"},
    {"lqr", {T, S}, 7},
    {"lqd", {T, S, A}, 7},
    {"bi", {A}, 9, 0, "hbr"},
    {"bie", {A}, 9, 0, "hbr"},
    {"bid", {A}, 9, 0, "hbr"},
    {"bisl", {T, A}, 9, 0, "hbr"},
    {"bisle", {T, A}, 9, 0, "hbr"},
    {"bisld", {T, A}, 9, 0, "hbr"},
    {"iret", {}, 9},
    {"iret", {A}, 9},
    {"irete", {}, 9},
    {"irete", {A}, 9},
    {"iretd", {}, 9},
    {"iretd", {A}, 9},
    {"bisled", {T, A}, 9, 0, "hbr"},
    {"bislede", {T, A}, 9, 0, "hbr"},
    {"bisledd", {T, A}, 9, 0, "hbr"},
    {"hbr", {S, A}, 7},
    {"hbrp", {S}, 11},
    {"r31", {A}, 11},
    {"r32", {A}, 11},
    {"r33", {A}, 11},
    {"gb", {T, A}, 8},
    {"gbh", {T, A}, 8},
    {"gbb", {T, A}, 8},
    {"fsm", {T, A}, 8},
    {"fsmh", {T, A}, 8},
    {"fsmb", {T, A}, 8},
    {"frest", {T, A}, 8},
    {"frsqest", {T, A}, 8},
    {"r00", {T, A, B}, 11},
    {"r01", {T, A, B}, 11},
    {"r02", {T, A, B}, 11},
    {"r03", {T, A, B}, 11},
    {"lqx", {T, A, B}, 7},
    {"rotqbybi", {T, A, B}, 8},
    {"rotqmbybi", {T, A, B}, 8},
    {"shlqbybi", {T, A, B}, 8},
    {"r04", {T, A, B}, 11},
    {"r05", {T, A, B}, 11},
    {"r06", {T, A, B}, 11},
    {"r07", {T, A, B}, 11},
    {"cbx", {T, A, B}, 8},
    {"chx", {T, A, B}, 8},
    {"cwx", {T, A, B}, 8},
    {"cdx", {T, A, B}, 8},
    {"rotqbi", {T, A, B}, 8},
    {"rotqmbi", {T, A, B}, 8},
    {"shlqbi", {T, A, B}, 8},
    {"rotqby", {T, A, B}, 8},
    {"rotqmby", {T, A, B}, 8},
    {"shlqby", {T, A, B}, 8},
    {"r20", {T, A, S}, 11},
    {"orx", {T, A}, 9},
    {"cbd", {T, A, S}, 8},
    {"chd", {T, A, S}, 8},
    {"cwd", {T, A, S}, 8},
    {"cdd", {T, A, S}, 8},
    {"rotqbii", {T, A, S}, 8},
    {"rotqmbii", {T, A, S}, 8},
    {"shlqbii", {T, A, S}, 8},
    {"rotqbyi", {T, A, S}, 8},
    {"rotqmbyi", {T, A, S}, 8},
    {"shlqbyi", {T, A, S}, 8},
    {"r70", {}, 6},
    {"nop", {}, 6},
    {"nop", {A}, 6},
    {"r72", {}, 6},
    {"r73", {}, 6},
    {"il", {T, S}, 0},
    {"ilhu", {T, S}, 0},
    {"ilh", {T, S}, 0},
    {"ila", {T, S}, 0},
    {"xori", {T, A, S}, 0},
    {"xorhi", {T, A, S}, 0},
    {"xorbi", {T, A, S}, 0},
    {"cgt", {T, A, B}, 0},
    {"xor", {T, A, B}, 0},
    {"cgth", {T, A, B}, 0},
    {"eqv", {T, A, B}, 0},
    {"cgtb", {T, A, B}, 0},
    {"sumb", {T, A, B}, 2},
    {"hgt", {A, B}, 0},
    {"hgt", {T, A, B}, 0},
    {"cgti", {T, A, S}, 0},
    {"cgthi", {T, A, S}, 0},
    {"cgtbi", {T, A, S}, 0},
    {"hgti", {A, S}, 0},
    {"hgti", {T, A, S}, 0},
    {"clz", {T, A}, 0},
    {"xswd", {T, A}, 0},
    {"xshw", {T, A}, 0},
    {"cntb", {T, A}, 2},
    {"xsbh", {T, A}, 0},
    {"clgt", {T, A, B}, 0},
    {"andc", {T, A, B}, 0},
    {"fcgt", {T, A, B}, 0},
    {"dfcgt", {T, A, B}, 5, 0, {}, kVdqOnly},
    {"fa", {T, A, B}, 3},
    {"fs", {T, A, B}, 3},
    {"fm", {T, A, B}, 3},
    {"clgth", {T, A, B}, 0},
    {"orc", {T, A, B}, 0},
    {"fcmgt", {T, A, B}, 0},
    {"dfcmgt", {T, A, B}, 5, 0, {}, kVdqOnly},
    {"dfa", {T, A, B}, 5},
    {"dfs", {T, A, B}, 5},
    {"dfm", {T, A, B}, 5},
    {"clgtb", {T, A, B}, 0},
    {"hlgt", {A, B}, 0},
    {"hlgt", {T, A, B}, 0},
    {"clgti", {T, A, S}, 0},
    {"clgthi", {T, A, S}, 0},
    {"clgtbi", {T, A, S}, 0},
    {"hlgti", {A, S}, 0},
    {"hlgti", {T, A, S}, 0},
    {"iohl", {T, S}, 0},
    {"addx", {T, A, B}, 0},
    {"sfx", {T, A, B}, 0},
    {"cgx", {T, A, B}, 0},
    {"bgx", {T, A, B}, 0},
    {"mpyhha", {T, A, B}, 4},
    {"mpyhhau", {T, A, B}, 4},
    {"dfma", {T, A, B}, 5},
    {"dfms", {T, A, B}, 5},
    {"dfnms", {T, A, B}, 5},
    {"dfnma", {T, A, B}, 5},
    {"r80", {T, A, S}, 6},
    {"fscrrd", {T}, 5},
    {"mpyi", {T, A, S}, 4},
    {"mpyui", {T, A, S}, 4},
    {"cflts", {T, A, S}, 4},
    {"cfltu", {T, A, S}, 4},
    {"csflt", {T, A, S}, 4},
    {"cuflt", {T, A, S}, 4},
    {"fesd", {T, A}, 5},
    {"frds", {T, A}, 5},
    {"fscrwr", {A}, 4},
    {"dftsv", {T, A, S}, 5, 0, {}, kVdqOnly},
    {"ceq", {T, A, B}, 0},
    {"fceq", {T, A, B}, 0},
    {"dfceq", {T, A, B}, 5, 0, {}, kVdqOnly},
    {"mpy", {T, A, B}, 4},
    {"mpyh", {T, A, B}, 4},
    {"mpyhh", {T, A, B}, 4},
    {"mpys", {T, A, B}, 4},
    {"ceqh", {T, A, B}, 0},
    {"fcmeq", {T, A, B}, 0},
    {"dfcmeq", {T, A, B}, 5, 0, {}, kVdqOnly},
    {"mpyu", {T, A, B}, 4},
    {"mpyhhu", {T, A, B}, 4},
    {"ceqb", {T, A, B}, 0},
    {"fi", {T, A, B}, 4},
    {"heq", {A, B}, 0},
    {"heq", {T, A, B}, 0},
    {"ceqi", {T, A, S}, 0},
    {"ceqhi", {T, A, S}, 0},
    {"ceqbi", {T, A, S}, 0},
    {"heqi", {A, S}, 0},
    {"heqi", {T, A, S}, 0},
    {"selb", {T, A, B, C}, 0},
    {"shufb", {T, A, B, C}, 8},
    {"mpya", {T, A, B, C}, 4},
    {"fnms", {T, A, B, C}, 3},
    {"fma", {T, A, B, C}, 3},
    {"fms", {T, A, B, C}, 3},
    {"syscall", {T, A, S}, 10},
};

struct Timing {
    std::uint32_t latency;
    std::uint32_t stall;
    Pipe pipe;
};

// The timings of one unit class on both variants. They differ in class 5 alone: latency 13 and
// stall 6 on Norda, 9 and 0 on NordaVdq.
struct ClassTiming {
    // Searched for by value, so the order of the entries does not matter; if a number were listed
    // twice, the first entry would count.
    std::uint32_t unitClass;
    Timing norda;
    Timing nordaVdq;
};

constexpr ClassTiming kClassTimings[] = {
    {0, {2, 0, Pipe::Even}, {2, 0, Pipe::Even}},   // simple fixed point
    {1, {4, 0, Pipe::Even}, {4, 0, Pipe::Even}},   // shifts and rotates
    {2, {4, 0, Pipe::Even}, {4, 0, Pipe::Even}},   // byte operations
    {3, {6, 0, Pipe::Even}, {6, 0, Pipe::Even}},   // single-precision floating point
    {4, {7, 0, Pipe::Even}, {7, 0, Pipe::Even}},   // multiplies, conversions
    {5, {13, 6, Pipe::Even}, {9, 0, Pipe::Even}},  // double-precision floating point
    {6, {1, 0, Pipe::Even}, {1, 0, Pipe::Even}},   // nop and even placeholders
    {7, {6, 0, Pipe::Odd}, {6, 0, Pipe::Odd}},     // loads, stores
    {8, {4, 0, Pipe::Odd}, {4, 0, Pipe::Odd}},     // shuffles, quadword rotates, masks
    {9, {4, 0, Pipe::Odd}, {4, 0, Pipe::Odd}},     // branches
    {10, {6, 0, Pipe::Odd}, {6, 0, Pipe::Odd}},    // channel and special registers
    {11, {1, 0, Pipe::Odd}, {1, 0, Pipe::Odd}},    // lnop, hint controls, odd placeholders
};

// Rows whose timing is not their class's.
struct OwnTiming {
    // Must be spelled exactly as in kSourceRows. An entry that matches no row has no effect and
    // raises no error.
    std::string_view mnemonic;
    Timing timing;
};

// These apply to both variants. "hbra" is listed with class 2, which would give it latency 4 on
// the even pipe; this entry makes it 15 on the odd pipe. The finished row still carries class 2 as
// its unit class.
constexpr OwnTiming kOwnTimings[] = {
    {"hbra", {15, 0, Pipe::Odd}},
    {"hbrr", {15, 0, Pipe::Odd}},
};

// NordaVdq takes all rows and Norda those marked kBoth, so the NordaVdq table contains the whole
// Norda table.
constexpr bool inVariant(const SourceRow& row, Variant variant) {
    return row.presence == kBoth || variant == Variant::NordaVdq;
}

// The mnemonic's own timing is looked for before that of its class; with the two loops swapped,
// the class would be found first and kOwnTimings would have no effect.
constexpr Timing timingOf(const SourceRow& row, Variant variant) {
    for (const OwnTiming& own : kOwnTimings) {
        if (own.mnemonic == row.mnemonic) return own.timing;
    }
    for (const ClassTiming& timing : kClassTimings) {
        if (timing.unitClass == row.unitClass) return variant == Variant::Norda ? timing.norda : timing.nordaVdq;
    }
    throw "row of an unknown unit class";  // rejected at compile time
}

// Gives the array size of compileTable, so both must select rows by the same test. A smaller count
// would make the filling run past the array, a larger one would leave empty rows at its end.
constexpr std::size_t rowCount(Variant variant) {
    std::size_t count = 0;
    for (const SourceRow& row : kSourceRows) count += inVariant(row, variant) ? 1 : 0;
    return count;
}

// The variant is a template parameter because the size of the returned array depends on it. Rows
// keep the order of kSourceRows, which decides which one of a repeated mnemonic is found.
template <Variant variant>
constexpr std::array<InstructionRow, rowCount(variant)> compileTable() {
    std::array<InstructionRow, rowCount(variant)> rows{};
    // Counts the rows taken, not those read. Behind the first skipped row, "dfcgt", a row's index
    // in the Norda table is therefore lower than in the source list.
    std::size_t next = 0;
    for (const SourceRow& source : kSourceRows) {
        if (!inVariant(source, variant)) continue;
        const Timing timing = timingOf(source, variant);
        // The values are given by position. Latency and stall have the same type, so the compiler
        // would not notice if they changed places.
        rows[next++] = InstructionRow{source.mnemonic, source.operands,  timing.latency, timing.stall,
                                      timing.pipe,     source.unitClass, source.hint,    source.flag};
    }
    return rows;
}

constexpr auto kNordaRows = compileTable<Variant::Norda>();
constexpr auto kNordaVdqRows = compileTable<Variant::NordaVdq>();

// Indexed by the numeric value of the kind, so the names must stand in the order of OperandKind's
// enumerators.
constexpr std::string_view kOperandKindNames[] = {"", "RT", "RA", "RB", "RC", "SYM", "REGISTER", "SYMBOL"};

// The mnemonic lookup is a perfect hash over the mnemonics of both variants, found at compile time:
// a word's key (MnemonicKey), mixed with its length, times a multiplier gives its slot in the top
// bits, the multiplier searched for so that no two mnemonics share a slot. A lookup reads one slot
// and compares one row's key; only a mnemonic longer than the packed characters compares the rest.
constexpr unsigned kSlotBits = 13;
// 8192 slots, far more than there are mnemonics, which makes a multiplier without collisions
// easier to find. Each table pays for it with 8192 two-byte numbers, most of them zero.
constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;

// With the length mixed in, two words of different length get different keys even when their
// packed characters are the same.
constexpr std::uint64_t mixedKey(const MnemonicKey& key) { return key.packed ^ key.length; }

// The product wraps at 64 bits and the shift by 51 keeps its top 13, so the result lies between 0
// and 8191 and needs no range check as an index.
constexpr std::size_t slotOf(std::uint64_t key, std::uint64_t multiplier) {
    return static_cast<std::size_t>((key * multiplier) >> (64 - kSlotBits));
}

// Candidate multipliers, the same on every build.
constexpr std::uint64_t nextCandidate(std::uint64_t& state) {
    // The state moves on by a fixed step and the lines below scramble a copy of it, so the
    // sequence depends on nothing but the starting value.
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    // The lowest bit is set to make the multiplier odd. Multiplying by an odd number modulo 2^64
    // maps different keys to different products, so collisions can arise only from dropping the
    // lower bits.
    return (z ^ (z >> 31)) | 1;
}

// Tries one candidate after another and places the mnemonics until two different ones meet in a
// slot. Entries are stamped with the number of the attempt, so the 8192 slots need not be cleared
// between attempts; what an earlier attempt left behind counts as free.
constexpr std::uint64_t findMultiplier() {
    // Must stay below 65536, because the attempt number has to fit in the upper 16 bits of an
    // entry.
    constexpr std::uint32_t kMaxAttempts = 60000;
    std::array<std::uint32_t, kSlots> taken{};  // attempt << 16 | number from 1 of the source row in the slot
    std::uint64_t state = 0;
    // Starts at 1 so that the zeroed entries belong to no attempt.
    for (std::uint32_t attempt = 1; attempt < kMaxAttempts; ++attempt) {
        const std::uint64_t multiplier = nextCandidate(state);
        bool perfect = true;
        // Goes through the source rows, not one variant's table, so that a single multiplier
        // serves both tables.
        for (std::uint32_t i = 0; perfect && i < std::size(kSourceRows); ++i) {
            std::uint32_t& slot = taken[slotOf(mixedKey(MnemonicKey::of(kSourceRows[i].mnemonic)), multiplier)];
            // A slot is usable when its stamp is from another attempt or when it holds the same
            // mnemonic. In attempt 1 the first "stop" leaves 1 << 16 | 1 = 65537; the second finds
            // stamp 1 and row number 1, compares equal and leaves 65538. The stamp has to be
            // tested first: an untouched entry has row number 0, and subtracting 1 from that would
            // index far outside the rows.
            perfect = slot >> 16 != attempt || kSourceRows[(slot & 0xFFFF) - 1].mnemonic == kSourceRows[i].mnemonic;
            slot = attempt << 16 | (i + 1);
        }
        if (perfect) return multiplier;
    }
    throw "no perfect multiplier for the mnemonics";  // rejected at compile time
}

// Filling the slots and reading them must use this same value, or lookups would land in the wrong
// slots.
constexpr std::uint64_t kMultiplier = findMultiplier();

// Turns a table into its slot array: an entry is a row's index plus 1, and 0 marks a slot without
// a mnemonic.
template <std::size_t N>
constexpr std::array<std::uint16_t, kSlots> slotsOf(const std::array<InstructionRow, N>& rows) {
    std::array<std::uint16_t, kSlots> slots{};
    for (std::size_t i = 0; i < N; ++i) {
        std::uint16_t& slot = slots[slotOf(mixedKey(MnemonicKey::of(rows[i].mnemonic)), kMultiplier)];
        // As the multiplier separates different mnemonics, a slot already in use can only hold the
        // same one. For "stop", the row with an operand stores 1 and the row without leaves it
        // alone, so a lookup returns the former.
        if (slot == 0) slot = static_cast<std::uint16_t>(i + 1);  // a repeated mnemonic keeps its first row
    }
    return slots;
}

// Runs parallel to the rows, with the same index, so that a lookup can reject most wrong words by
// one integer comparison. The length is not stored here; find() takes it from the row's mnemonic.
template <std::size_t N>
constexpr std::array<std::uint64_t, N> keysOf(const std::array<InstructionRow, N>& rows) {
    std::array<std::uint64_t, N> keys{};
    for (std::size_t i = 0; i < N; ++i) keys[i] = MnemonicKey::of(rows[i].mnemonic).packed;
    return keys;
}

// Each variant needs its own slots and keys, since the same mnemonic can have a different row
// number in each table.
constexpr auto kNordaSlots = slotsOf(kNordaRows);
constexpr auto kNordaVdqSlots = slotsOf(kNordaVdqRows);
constexpr auto kNordaKeys = keysOf(kNordaRows);
constexpr auto kNordaVdqKeys = keysOf(kNordaVdqRows);

}  // namespace

std::string_view operandKindName(OperandKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    // A value outside the list gives "?" instead of reading past the array. The names are string
    // literals, so the returned view stays valid.
    return index < std::size(kOperandKindNames) ? kOperandKindNames[index] : std::string_view("?");
}

// `key` must have been made from `word`: the key picks the slot and is compared first, the word
// itself is read just for the characters that were not packed. Returns null for an unknown word
// and leaves it to the caller to report it.
const InstructionRow* InstructionTable::find(std::string_view word, const MnemonicKey& key) const {
    const std::uint16_t number = slots_[slotOf(mixedKey(key), kMultiplier)];
    // This also catches mnemonics of the other variant: "dfceq" has a slot to itself, which stays
    // 0 in the Norda slots.
    if (number == 0) return nullptr;
    // So far the row is just a candidate. The hash is free of collisions among the mnemonics, but
    // any other word may fall into a used slot too.
    const InstructionRow& row = rows_[number - 1];
    // The packed characters are the word's in lower case, so equal keys of equal length are equal
    // words as far as they reach.
    if (keys_[number - 1] != key.packed || row.mnemonic.size() != key.length) return nullptr;
    // Does nothing for words that fit in the packed characters. The index stays inside the
    // mnemonic because the lengths were found equal above.
    for (std::size_t i = MnemonicKey::kPackedCharacters; i < word.size(); ++i) {
        if (toLowerAscii(word[i]) != row.mnemonic[i]) return nullptr;
    }
    return &row;
}

// Both tables are constants that point into the arrays above, so the returned reference is valid
// for the whole run and rows found through it may be kept.
const InstructionTable& instructionTable(Variant variant) {
    static constexpr InstructionTable kNorda(kNordaRows, kNordaSlots.data(), kNordaKeys.data());
    static constexpr InstructionTable kNordaVdq(kNordaVdqRows, kNordaVdqSlots.data(), kNordaVdqKeys.data());
    return variant == Variant::Norda ? kNorda : kNordaVdq;
}

// A row matches when the text after the label starts with its mnemonic (in any case) followed by a
// blank, a tab or the end of the line. Mnemonics hold neither, so the one candidate is the word up to
// the first blank or tab, and the first row with that mnemonic is the answer.
const InstructionRow& lookupMnemonic(const InstructionTable& table, std::string_view line, std::size_t mnemonicAt) {
    // Finds the end of the word. In "x: ai $3,$3,1" with `mnemonicAt` 3, it stops at the blank at
    // 5 and "ai" is looked up. A start at the end of the line gives an empty word, which matches
    // no mnemonic; a start beyond the end makes substr throw.
    std::size_t end = mnemonicAt;
    while (end < line.size() && !isBlank(line[end])) ++end;
    if (const InstructionRow* row = table.find(line.substr(mnemonicAt, end - mnemonicAt))) return *row;
    // Reports the whole line, not just the word. There is no row to return here, so the call must
    // not come back.
    failUnknownMnemonic(line);
}

// The view need not end in a zero byte, so the line is copied into a string before it is passed on
// as a C string.
void failUnknownMnemonic(std::string_view line) { fail(Message::UnknownMnemonic, std::string(line).c_str()); }

// For callers that have not located the mnemonic yet. The label has to be skipped before the
// blanks, as blanks may also stand between the two; the position reached counts from the start of
// `line`, as the other overload expects.
const InstructionRow& lookupMnemonic(const InstructionTable& table, std::string_view line) {
    TextScan scan(line);
    scan.skipLabel();
    scan.skipBlanks();
    return lookupMnemonic(table, line, scan.position());
}

}  // namespace cyclemark
