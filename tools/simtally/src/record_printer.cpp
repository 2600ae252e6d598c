// The printer's format table: one row per record kind, its printf format and the record fields
// that fill the format's conversions in order.
#include "record_printer.h"

#include <initializer_list>
#include <string>

#include "messages.h"

namespace simtally {

namespace {

// Turns one record into a line of text by looking its tag up in a constant table. Each row pairs a
// printf format with field descriptors that fill its conversions from left to right. PrintRecord
// cuts the format into pieces of one conversion each and hands each piece, with its descriptor, to
// printPiece, which reads the field and casts it. A row's conversions and descriptors must agree
// in number, order and kind.
enum class From : uint8_t { Cpu, Sequence, U8, U16, U32, I32, U64, F32, Text, DiskOp };

// Says where one printed value comes from; the offset is ignored for Cpu and Sequence, and the end
// is used for Text alone.
struct Arg {
    From from;
    uint16_t offset = 0;
    uint16_t end = 0;  // text: first byte after the field
};

constexpr Arg cpu{From::Cpu};
constexpr Arg seq{From::Sequence};
// The helper fixes the width and signedness that are read, the format only how the value is shown:
// u32 feeds %d in some rows and %08X in others.
constexpr Arg u8(uint16_t o) { return {From::U8, o}; }
constexpr Arg u16(uint16_t o) { return {From::U16, o}; }
constexpr Arg u32(uint16_t o) { return {From::U32, o}; }
constexpr Arg i32(uint16_t o) { return {From::I32, o}; }
constexpr Arg u64(uint16_t o) { return {From::U64, o}; }
constexpr Arg f32(uint16_t o) { return {From::F32, o}; }
constexpr Arg text(uint16_t o, uint16_t e) { return {From::Text, o, e}; }
constexpr Arg diskOp(uint16_t o) { return {From::DiskOp, o}; }

// The LOAD_ROW rows use all ten places; a row with an eleventh argument would not compile until
// this is raised.
constexpr int kMaxArgs = 10;

struct PrintRow {
    uint8_t tag;
    const char* format;
    Arg args[kMaxArgs];
    // Unfilled places of args are zero-initialised and look just like the cpu argument, so the
    // count must bound the reading: the HEADER row fills 2 of 10.
    int count;
};

// The arguments are expanded twice, to fill the array and to count them, so the count cannot drift
// from the list.
#define ROW(tag, format, ...)                                                                                          \
    PrintRow { tag, format, {__VA_ARGS__}, static_cast<int>(std::initializer_list<Arg>{__VA_ARGS__}.size()) }

// The name must be a string literal, as it is joined to the format by concatenation. Each VSID
// lies 8 bytes before its EA but is printed after it, hence 120 before 112 and 144 before 136.
#define LOAD_ROW(tag, name)                                                                                            \
    ROW(tag,                                                                                                           \
        "%d: #%lld " name ": PID:%5d PATHNAME:'%s' TXT_EA:0x%016llX TXT_VSID:0x%016llX TXT_LEN:%d "                    \
        "DATA_EA:0x%016llX DATA_VSID:0x%016llX DATA_LEN:%d\n",                                                         \
        cpu, seq, i32(24), text(28, 112), u64(120), u64(112), i32(128), u64(144), u64(136), i32(152))

// Rows may stand in any order while no tag appears twice. Formats must keep to conversions ending
// in d, X, s or f, with ll as the only length modifier and no %%, since PrintRecord recognises
// nothing else. A 64-bit field needs ll, or printPiece cuts it to 32 bits.
const PrintRow kRows[] = {
    ROW(1, "%d: #%lld HEADER\n", cpu, seq),
    ROW(2, "%d: #%lld FOOTER\n", cpu, seq),
    ROW(3, "%d: #%lld MemWrite: EA:0x%016llX VSID:0x%016llX PA:0x%016llX LENGTH:%d VALUE=0x%016llX\n", cpu, seq,
        u64(56), u64(32), u64(48), u8(64), u64(40)),
    ROW(4, "%d: #%lld MemRead: EA:0x%016llX PA:0x%016llX LENGTH:%d VALUE=0x%016llX\n", cpu, seq, u64(56), u64(48),
        u8(64), u64(40)),
    ROW(5, "%d: #%lld CYCLE:%lld INST: EA:0x%016llX VSID:0x%016llX PA:0x%016llX INST=0x%08X\n", cpu, seq, u64(16),
        u64(24), u64(32), u64(40), u32(48)),
    ROW(9, "%d: #%lld DISK-REQ: OP:%s SECTORS:%d SECTOR:%d OFFSET:%d\n", cpu, seq, diskOp(24), u16(26), u16(28),
        u16(30)),
    ROW(10, "%d: #%lld MSR: %lld\n", cpu, seq, u64(24)),
    ROW(11, "%d: #%lld IDLE_RANGE: 0x%016llX <-> 0x%016llX\n", cpu, seq, u64(24), u64(32)),
    LOAD_ROW(12, "EXEC_LOAD"),
    LOAD_ROW(13, "EXEC_UNLOAD"),
    ROW(14, "%d: #%lld PID_KILL: PID:%5d\n", cpu, seq, i32(108)),
    ROW(15, "%d: #%lld PID_CREATE: PID:%5d FLAG:%d TIMESTAMP: %lld\n", cpu, seq, i32(108), i32(116), u64(16)),
    ROW(16, "%d: #%lld PID_EXECEXIT: PID:%5d timestamp: %lld\n", cpu, seq, i32(108), u64(16)),
    ROW(17, "%d: #%lld PID_EXEC: PID:%5d PATHNAME:%s TIMESTAMP: %lld\n", cpu, seq, i32(108), text(24, 108), u64(16)),
    ROW(18, "%d: #%lld PID_RESUME: PID:%5d TID:%d TIMESTAMP: %lld\n", cpu, seq, i32(108), i32(112), u64(16)),
    ROW(19, "%d: #%lld IPAGE_MISS: EADDR:0x%016llX\n", cpu, seq, u64(24)),
    ROW(20, "%d: #%lld DPAGE_MISS: EADDR:0x%016llX\n", cpu, seq, u64(24)),
    ROW(21,
        "%d: #%lld CONFIG: CPUS:%d MEM_SIZE:%lld CLOCK_FREQ:%lld DISK_LAT:%d CPI:%f L1D_BLK_SIZE:%d L1I_BLK_SIZE:%d\n",
        cpu, seq, i32(24), u64(32), u64(40), i32(48), f32(52), i32(56), i32(60)),
    ROW(22, "%d: #%lld MemDataFault: EA:0x%016llX LENGTH:%d\n", cpu, seq, u64(56), u8(64)),
    ROW(32, "%d: #%lld TID_CREATE: PID:%5d TID:%d FLAG:%d\n", cpu, seq, i32(108), i32(112), i32(116)),
    ROW(33, "%d: #%lld TID_KILL: PID:%5d TID:%d\n", cpu, seq, i32(108), i32(112)),
    ROW(42, "%d: #%lld ITLB MISS : EADDR:0x%016llX\n", cpu, seq, u64(24)),
    ROW(43, "%d: #%lld DTLB MISS : EADDR:0x%016llX\n", cpu, seq, u64(24)),
    ROW(44, "%d: #%lld TLB MISS INST: EADDR:0x%016llX\n", cpu, seq, u64(24)),
    ROW(45, "%d: #%lld TLB MISS DATA: EADDR:0x%016llX\n", cpu, seq, u64(24)),
    ROW(46, "%d: #%lld SLB MISS INST: EADDR:0x%016llX INDEX:0x%08X\n", cpu, seq, u64(24), u32(40)),
    ROW(47, "%d: #%lld SLB MISS DATA: EADDR:0x%016llX INDEX:0x%08X\n", cpu, seq, u64(24), u32(40)),
    ROW(50, "%d: #%lld IDLE_ENTER: 0x%016llX\n", cpu, seq, u64(16)),
    ROW(51, "%d: #%lld IDLE_EXIT: 0x%016llX\n", cpu, seq, u64(16)),
    ROW(52, "%d: #%lld ENTER_SUPERVISOR_MODE: 0x%016llX\n", cpu, seq, u64(16)),
    ROW(53, "%d: #%lld EXIT_SUPERVISOR_MODE: 0x%016llX\n", cpu, seq, u64(16)),
    ROW(54, "%d: #%lld KERNEL_THREAD_CREATE: PID:%5d FLAG:%d TIMESTAMP: %lld\n", cpu, seq, i32(108), i32(116), u64(16)),
    ROW(55, "%d: #%lld FIT_INTERRUPT: eaddr: 0x%016llX inst_form: %d ins:0x%08X length:%d\n", cpu, seq, u64(24),
        u32(32), u32(36), i32(40)),
    ROW(56, "%d: #%lld PIT_INTERRUPT: EA:0x%016llX  inst_form: %d ins:0x%08X length:%d\n", cpu, seq, u64(24), u32(32),
        u32(36), i32(40)),
    ROW(57, "%d: #%lld ALIGN_EXCEPT: EA:0x%016llX  inst_form: %d ins:0x%08X length:%d\n", cpu, seq, u64(24), u32(32),
        u32(36), i32(40)),
    ROW(58, "%d: #%lld EXTERNAL_INTERRUPT: EA:0x%016llX  inst_form: %d ins:0x%08X length:%d\n", cpu, seq, u64(24),
        u32(32), u32(36), i32(40)),
    ROW(62, "%d: #%lld DTLB HIT : EADDR:0x%016llX\n", cpu, seq, u64(24)),
    ROW(63, "%d: #%lld ITLB HIT : EADDR:0x%016llX\n", cpu, seq, u64(24)),
    ROW(64, "%d: #%lld TLB HIT INST: EADDR:0x%016llX\n", cpu, seq, u64(24)),
    ROW(65, "%d: #%lld TLB HIT DATA: EADDR:0x%016llX\n", cpu, seq, u64(24)),
    ROW(113, "%d: #%lld L1I CACHE MISS: EA:0x%016llX PA:0x%016llX IDX:%d CC=%d\n", cpu, seq, u64(24), u64(40), i32(52),
        i32(56)),
    ROW(115, "%d: #%lld L1D CACHE MISS: EA:0x%016llX PA:0x%016llX IDX:%d CC=%d\n", cpu, seq, u64(24), u64(40), i32(52),
        i32(56)),
    ROW(117, "%d: #%lld L2 CACHE MISS: EA:0x%016llX PA:0x%016llX IDX:%d CC=%d\n", cpu, seq, u64(24), u64(40), i32(52),
        i32(56)),
    ROW(120, "%d: #%lld Cache D Flush: EA:0x%016llX VSID:0x%016llX PA:0x%016llX\n", cpu, seq, u64(24), u64(32),
        u64(40)),
    ROW(121, "%d: #%lld Cache I Invalidate: EA:0x%016llX VSID:0x%016llX PA:0x%016llX\n", cpu, seq, u64(24), u64(32),
        u64(40)),
    ROW(122, "%d: #%lld Cache Addr: EA:0x%016llX VSID:0x%016llX PA:0x%016llX\n", cpu, seq, u64(24), u64(32), u64(40)),
    ROW(237, "%d: stats filename = %s\n", cpu, text(24, 288)),
    ROW(238, "%d: start stats\n", cpu),
    ROW(239, "%d: stop stats\n", cpu),
    ROW(240, "%d: dump stats\n", cpu),
};

#undef LOAD_ROW
#undef ROW

const char* diskOpName(uint16_t op) { return op == 0 ? "WRITE" : op == 1 ? "READ" : "SYSTEM"; }

// Prints `piece` (literal text and exactly one conversion) with the field `arg`, converted to
// the C type that the conversion expects.
void printPiece(FILE* out, const std::string& piece, char conversion, bool longLong, const Arg& arg,
                const RecordReader& record) {
    uint64_t value = 0;
    // Integers of every width are gathered in one 64-bit value and cast below; floats and strings
    // cannot go that way, so they print here and return.
    switch (arg.from) {
    case From::Cpu: value = record.cpu(); break;
    case From::Sequence: value = record.sequence(); break;
    case From::U8: value = record.u8(arg.offset); break;
    case From::U16: value = record.u16(arg.offset); break;
    case From::U32: value = record.u32(arg.offset); break;
    // Sign extension keeps negative fields right at both widths: -1 becomes 0xFFFFFFFFFFFFFFFF,
    // which casts back to -1 as int and as long long.
    case From::I32: value = static_cast<uint64_t>(static_cast<int64_t>(record.i32(arg.offset))); break;
    case From::U64: value = record.u64(arg.offset); break;
    case From::F32: std::fprintf(out, piece.c_str(), static_cast<double>(record.f32(arg.offset))); return;
    case From::Text: std::fprintf(out, piece.c_str(), record.text(arg.offset, arg.end).c_str()); return;
    case From::DiskOp: std::fprintf(out, piece.c_str(), diskOpName(record.u16(arg.offset))); return;
    }
    // A variadic call does not convert to the type the format names, so each argument must be cast
    // to exactly what its conversion reads.
    if (conversion == 'd') {
        if (longLong)
            std::fprintf(out, piece.c_str(), static_cast<long long>(value));
        else
            std::fprintf(out, piece.c_str(), static_cast<int>(value));
    } else if (longLong) {
        std::fprintf(out, piece.c_str(), static_cast<unsigned long long>(value));
    } else {
        std::fprintf(out, piece.c_str(), static_cast<unsigned>(value));
    }
}

// The pointer leads into the constant table and stays valid; null means that the tag has no row.
const PrintRow* rowOf(uint8_t tag) {
    for (const PrintRow& row : kRows)
        if (row.tag == tag) return &row;
    return nullptr;
}

}  // namespace

int PrintRecord(FILE* out, const RecordReader& record) {
    const PrintRow* row = rowOf(record.tag());
    if (!row) {
        say(out, msg::kPrinterUnknownTag, record.tag(), record.tag());
        return 0;
    }
    std::string format = row->format;
    size_t start = 0;
    // For "%d: #%lld HEADER\n" the pieces are "%d" and ": #%lld"; " HEADER\n" is left for the
    // fputs after the loop.
    for (int i = 0; i < row->count; ++i) {
        size_t percent = format.find('%', start);
        // Searching from the percent sign keeps letters of the literal text before it, such as the
        // s in "stats", from being taken for the conversion.
        size_t end = format.find_first_of("dXsf", percent);
        std::string piece = format.substr(start, end + 1 - start);
        // In %lld the end is percent + 3. The distance test comes first because for a leading %d
        // the end is 1, and end - 2 would wrap round to a huge position, making compare throw.
        bool longLong = end >= percent + 3 && format.compare(end - 2, 2, "ll") == 0;
        printPiece(out, piece, format[end], longLong, row->args[i], record);
        start = end + 1;
    }
    std::fputs(format.c_str() + start, out);
    return 1;
}

}  // namespace simtally
