// The record kinds as a table: each tag's action, looked up per record of the monitored CPU.
#include "dispatch.h"

#include <array>
#include <string>

#include "messages.h"
#include "record_printer.h"

namespace simtally {

namespace {

// Turns each record into changes of the run's counters, CPU mode, instruction profile and JIT pid
// set. A 256-entry table built at compile time maps the record's tag to an action and, for
// counting actions, a column; the dispatcher switches on the action and calls a handler for the
// longer ones. State carries over between records: mode and pid records decide how later
// instructions and misses are counted, and an instruction-cache miss is held for the next
// instruction record. Next::Record lets the run go on; other results end it.
enum class Action : uint8_t {
    Unknown,  // ends the run
    Nothing,
    Footer,
    Count,  // one more in the row's column
    Inst,
    DiskRequest,
    Msr,
    IdleRange,
    ExecLoad,
    PidKill,
    PidSwitch,
    VectorInst,
    VectorDma,
    TaskAssign,
    TaskStart,
    TaskDone,
    CacheMiss,  // the row's column is the cache's total; _SUPER and _USER follow it
    JitFlush,
};

// The range includes both ends. kColumns as the column means that the action uses none.
struct TagRow {
    uint8_t first;
    uint8_t last;
    Action action;
    Column column = kColumns;
};

// Tags not listed are unknown.
constexpr TagRow kTagRows[] = {
    {1, 1, Action::Nothing},
    {2, 2, Action::Footer},
    {3, 3, Action::Count, MEM_WRITE},
    {4, 4, Action::Count, MEM_READ},
    {5, 5, Action::Inst},
    {9, 9, Action::DiskRequest},
    {10, 10, Action::Msr},
    {11, 11, Action::IdleRange},
    {12, 12, Action::ExecLoad},
    {13, 13, Action::Nothing},
    {14, 14, Action::PidKill},
    {15, 15, Action::Nothing},
    {16, 16, Action::PidSwitch},
    {17, 17, Action::Nothing},
    {18, 18, Action::PidSwitch},
    {19, 19, Action::Count, IPAGE_MISS},
    {20, 20, Action::Count, DPAGE_MISS},
    {22, 22, Action::Count, MEM_DFAULT},
    {32, 41, Action::Nothing},
    {42, 42, Action::Count, ITLB_MISS},
    {43, 43, Action::Count, DTLB_MISS},
    {44, 44, Action::Count, TLB_MISS_INST},
    {45, 45, Action::Count, TLB_MISS_DATA},
    {46, 47, Action::Nothing},
    {50, 58, Action::Nothing},
    {62, 69, Action::Nothing},
    {80, 80, Action::VectorInst},
    {83, 83, Action::VectorDma},
    {85, 85, Action::TaskAssign},
    {86, 86, Action::TaskStart},
    {87, 87, Action::TaskDone},
    {112, 112, Action::Nothing},
    {113, 113, Action::CacheMiss, L1I_CACHE_MISS},
    {114, 114, Action::Nothing},
    {115, 115, Action::CacheMiss, L1D_CACHE_MISS},
    {116, 116, Action::Nothing},
    {117, 117, Action::CacheMiss, L2_CACHE_MISS},
    {120, 121, Action::JitFlush},
    {122, 122, Action::Nothing},
    {237, 244, Action::Nothing},
};

struct TagEntry {
    Action action = Action::Unknown;
    Column column = kColumns;
};

// Expands the ranges so that a lookup is a single index. Entries that no row covers, such as tag
// 6, keep the default action Unknown.
constexpr std::array<TagEntry, 256> buildTagTable() {
    std::array<TagEntry, 256> table{};
    for (const TagRow& row : kTagRows)
        for (int t = row.first; t <= row.last; ++t) table[static_cast<size_t>(t)] = {row.action, row.column};
    return table;
}

constexpr std::array<TagEntry, 256> kTagTable = buildTagTable();

// Instruction type flag bits and their columns (bits 6 and 15 are read apart: vector or float).
struct TypeBit {
    int bit;
    Column column;
};

constexpr TypeBit kTypeBits[] = {
    {0, INST_TYPE_ARITH}, {1, INST_TYPE_BRANCH},  {2, INST_TYPE_CACHE},  {3, INST_TYPE_COMPARE}, {4, INST_TYPE_CR},
    {8, INST_TYPE_LOAD},  {9, INST_TYPE_LOGICAL}, {12, INST_TYPE_STORE}, {14, INST_TYPE_TRANS},
};
constexpr uint32_t kVectorBit = 1u << 15;
constexpr uint32_t kFloatBit = 1u << 6;
// 0x1F covers bits 0 to 4. The mask has to hold the bits of kTypeBits plus the vector and float
// bits: a type added to that table alone would be counted as INST_TYPE_OTHER too.
constexpr uint32_t kTypedBits = 0x1F | kFloatBit | (1u << 8) | (1u << 9) | (1u << 12) | (1u << 14) | kVectorBit;

constexpr uint64_t kMsrProblemState = 0x4000;  // clear while the CPU runs in supervisor state
constexpr int kMsr64BitShift = 63;

constexpr const char* kCacheNames[kCaches] = {"il1", "dl1", "l2"};

// Only records of the monitored CPU or of all CPUs are dispatched, so the state of a record's
// CPU is the monitored CPU's (a record of all CPUs has no entry of its own).
CpuMode& monitored(Run& run) { return run.cpuMode[static_cast<size_t>(run.settings.monitoredCpu)]; }

// Counts one instruction by type, mode and address width, enters it in the profile and uses up the
// pending instruction-cache miss. Type columns are not exclusive: flags 0x8001 raise both
// INST_TYPE_VMX and INST_TYPE_ARITH.
Next onInstruction(Run& run, const RecordReader& record) {
    Counters& counters = run.counters;
    uint64_t ea = record.u64(24), vsid = record.u64(32), pa = record.u64(40);
    uint32_t word = record.u32(48), flags = record.u32(52);
    CpuMode& cpu = monitored(run);
    cpu.jitCheck = cpu.jit ? JIT_Check(vsid, ea) : 0;

    // The float bit depends on the vector bit: together they count as VMX_FLOAT on top of VMX,
    // while float alone counts as FLOAT_NOTVMX.
    if (flags & kVectorBit) {
        ++counters[INST_TYPE_VMX];
        if (flags & kFloatBit) ++counters[INST_TYPE_VMX_FLOAT];
    } else if (flags & kFloatBit) {
        ++counters[INST_TYPE_FLOAT_NOTVMX];
    }
    for (const TypeBit& type : kTypeBits)
        if (flags & (1u << type.bit)) ++counters[type.column];
    if (!(flags & kTypedBits)) ++counters[INST_TYPE_OTHER];

    if (cpu.supervisor) {
        ++counters[KERNEL_INSTS];
        // Idle instructions are a subset of the kernel ones, found by physical address with both
        // bounds included.
        if (run.idleLow <= pa && pa <= run.idleHigh) ++counters[IDLE_INSTS];
    } else {
        ++counters[USER_INSTS];
        if (cpu.jitCheck) {
            ++counters[JIT_INSTS];
            say(stdout, msg::kExecutingJit, static_cast<unsigned long long>(vsid), static_cast<unsigned long long>(ea));
        }
    }

    // The held miss counts for this instruction if the physical addresses agree. It is dropped
    // below in either case, so it cannot attach to a later fetch of the same address.
    bool miss = run.missPending && pa == run.missAddress;
    switch (run.profile.fetch(ea, pa, miss, run.missIndex, cpu.bit64 != 0, word)) {
    case ProfileResult::New: ++counters[UNIQUE_INSTS]; break;
    case ProfileResult::Existing: break;
    // The type and mode columns already include this instruction when memory runs out; the 32-bit
    // and 64-bit columns do not.
    case ProfileResult::OutOfMemory: return Next::WriteReports;
    }
    ++counters[cpu.bit64 ? BIT_64_INSTS : BIT_32_INSTS];
    run.missPending = false;
    run.missAddress = 0;
    run.missIndex = kLineUnset;
    return Next::Record;
}

// Reads and writes add up sectors, while kind 2 counts requests: a write of 8 sectors raises
// DISK_WRITE by 8, a kind 2 request raises DISK_SYSTEM by 1. Other kinds are ignored.
void onDiskRequest(Run& run, const RecordReader& record) {
    uint16_t sectors = record.u16(26);
    switch (record.u16(24)) {
    case 0: run.counters[DISK_WRITE] += sectors; break;
    case 1: run.counters[DISK_READ] += sectors; break;
    case 2: ++run.counters[DISK_SYSTEM]; break;
    default: break;
    }
}

void onMsr(Run& run, const RecordReader& record) {
    uint64_t msr = record.u64(24);
    // The bit is set outside supervisor state, so the test is inverted. An MSR of
    // 0x8000000000004000 gives supervisor 0 and bit64 1.
    uint32_t supervisor = (msr & kMsrProblemState) ? 0 : 1;
    uint32_t bit64 = static_cast<uint32_t>(msr >> kMsr64BitShift);
    // A record of all CPUs concerns every entry, but only the monitored CPU's is ever read: setting
    // that one alone spares walking (and touching the pages of) a large CPU count.
    CpuMode& cpu = monitored(run);
    cpu.supervisor = supervisor;
    cpu.bit64 = bit64;
}

Next onExecLoad(Run& run, const RecordReader& record) {
    std::string path = record.text(28, 112);
    int32_t pid = record.i32(24);
    say(stdout, msg::kLoading, path.c_str());
    if (path.find("libjit") != std::string::npos) {
        if (!run.jit.add(pid)) return Next::WriteReports;
        CpuMode& mon = monitored(run);
        say(stdout, msg::kFoundJitPid, pid, mon.pid, static_cast<long long>(run.currentCycle));
        // The flag is set at once if the loading process is the one now running. For another
        // process, the pid switch that brings it in finds it in the set.
        if (pid == mon.pid) mon.jit = 1;
    } else if (path.find("sdk") != std::string::npos) {
        say(stdout, msg::kLoading, path.c_str());
    }
    return Next::Record;
}

// Reads the core number and tells whether it is in range. `core` is written even on false, where a
// negative number has become a huge index, so it may be used only after true.
bool vectorCore(const RecordReader& record, size_t& core) {
    int32_t number = record.i32(24);
    core = static_cast<size_t>(number);
    return number >= 0 && core < kVectorCores;
}

// The format has to take the clock, the CPU and the number at offset 24, in that order, and a
// string after them just when withText is true.
void onTask(const RecordReader& record, const char* format, bool withText) {
    auto clock = static_cast<unsigned long long>(record.u64(32));
    if (withText)
        say(stdout, format, clock, record.cpu(), record.i32(24), record.text(40, kRecordSize).c_str());
    else
        say(stdout, format, clock, record.cpu(), record.i32(24));
}

// `total` has to be the first column of its cache's group. L1D_CACHE_MISS is 3, so 3 / 3 gives
// DL1, and its _SUPER and _USER columns are 4 and 5.
Next onCacheMiss(Run& run, const RecordReader& record, Column total) {
    int32_t index = record.i32(52);
    // Each cache has three columns in a row: total, _SUPER, _USER.
    auto cache = static_cast<Cache>((total - L1I_CACHE_MISS) / 3);
    // Held until the next instruction record, which compares addresses. Another miss before that
    // replaces this one.
    if (cache == IL1) {
        run.missPending = true;
        run.missAddress = record.u64(40);
        run.missIndex = index;
    }
    ++run.counters[total];
    bool supervisor = monitored(run).supervisor != 0;
    ++run.counters[static_cast<Column>(total + (supervisor ? 1 : 2))];
    if (!run.settings.cacheLines || index < 0) return Next::Record;
    // The last valid index is 39999. A larger one ends the run instead of writing past the array;
    // the miss columns have already been raised by then.
    if (index >= static_cast<int32_t>(kCacheLines)) {
        say(stdout, msg::kIndexOverMax, kCacheNames[cache], index, static_cast<int>(kCacheLines));
        return Next::Fail;
    }
    CacheLineCounts& lines = run.counters.cacheLines[cache];
    if (index > lines.highest) lines.highest = index;
    ++lines.count[static_cast<size_t>(index)];
    return Next::Record;
}

void onJitFlush(Run& run, const RecordReader& record) {
    if (!monitored(run).jit) return;
    say(stdout, msg::kJitFlushCycle, static_cast<long long>(run.currentCycle));
    PrintRecord(stdout, record);
    // A data-cache flush uses the L1D block size, the other tag routed here the L1I one.
    int32_t blockSize = record.tag() == tag::kCacheDFlush ? run.config.l1dBlockSize : run.config.l1iBlockSize;
    JIT_Flush(record.u64(32), record.u64(24), blockSize);
}

}  // namespace

// Counting goes to the current sample, so Counters::selectSample has to have run for the record's
// cycle before this call.
Next dispatchRecord(Run& run, const RecordReader& record) {
    const TagEntry& entry = kTagTable[record.tag()];
    Counters& counters = run.counters;
    size_t core = 0;
    switch (entry.action) {
    case Action::Nothing: break;
    case Action::Footer: return Next::WriteReports;
    // An unknown tag is reported and then ends the run with the same result as a footer.
    case Action::Unknown: say(stdout, msg::kUnknownTag, record.tag(), record.tag()); return Next::WriteReports;
    case Action::Count: ++counters[entry.column]; break;
    case Action::Inst: return onInstruction(run, record);
    case Action::DiskRequest: onDiskRequest(run, record); break;
    case Action::Msr: onMsr(run, record); break;
    case Action::IdleRange:
        run.idleLow = record.u64(24);
        run.idleHigh = record.u64(32);
        break;
    case Action::ExecLoad: return onExecLoad(run, record);
    case Action::PidKill: run.jit.remove(record.i32(108)); break;
    case Action::PidSwitch: {
        CpuMode& mon = monitored(run);
        mon.pid = record.i32(108);
        // Looked up once per switch, so that instruction and flush records can test a flag instead
        // of searching the set.
        mon.jit = run.jit.contains(mon.pid) ? 1 : 0;
        break;
    }
    case Action::VectorInst:
        if (vectorCore(record, core)) ++counters.core(core, ZELQ_INSTS);
        break;
    case Action::VectorDma: {
        // Sign-extended before the cast, so a value of -16 lowers the totals by 16 through
        // unsigned wraparound.
        auto bytes = static_cast<uint64_t>(static_cast<int64_t>(record.i32(48)));
        // The processor column takes the bytes even when the core number is out of range.
        counters[ZELQ_DMA_IN_BYTES] += bytes;
        if (vectorCore(record, core)) counters.core(core, ZELQ_DMA_BYTES) += bytes;
        break;
    }
    case Action::TaskAssign: onTask(record, msg::kTaskAssign, true); break;
    case Action::TaskStart: onTask(record, msg::kTaskStart, false); break;
    case Action::TaskDone: onTask(record, msg::kTaskDone, false); break;
    case Action::CacheMiss: return onCacheMiss(run, record, entry.column);
    case Action::JitFlush: onJitFlush(run, record); break;
    }
    return Next::Record;
}

}  // namespace simtally
