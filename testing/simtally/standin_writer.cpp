// Test stand-in for the simulator's statistics emitter: creates the ring and control block
// under keys from its own pid, writes records from a text fixture (or synthetic ones), obeys the
// readers' flow control, and can misbehave on request. Written apart from simtally's reader.
//
//   simtally-standin [options] FIXTURE        play a fixture through shared memory
//   simtally-standin --hex FIXTURE            print each encoded record as hex, one per line
//   simtally-standin --count-reader PID       plain copy-and-count reader (benchmark baseline)
//
// Fixture: one record per line, "NAME CPU [field=value ...]"; NAME is a kind below or a tag
// number; "@OFFSET:TYPE=VALUE" sets any field (TYPE u8 u16 u32 i32 u64 f32 text); '#' starts a
// comment. The sequence number defaults to the record's place in the stream.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A record's tag is in byte 0, its CPU in byte 1, its sequence number at offset 8 and its cycle at
// 16; fields of a kind start at 24. The ring takes 65536 * 288 = 18874368 bytes.
constexpr size_t kRecordBytes = 288;
constexpr uint64_t kRingSlots = 65536;
// A 40-byte head and ten reader slots of 24 bytes, 280 in all. The count of ten also stands in the
// loops of dumpControl and awaitCaughtUp, so the three must change together.
constexpr size_t kControlSize = 40 + 10 * 24;

// ---- byte order of the emitter (big-endian), written independently of the reader's ----

void putBig(uint8_t* at, uint64_t value, int width) {
    // Fills from the last byte back, so 0x0102 at width 4 becomes 00 00 01 02. Bits above the
    // width are dropped, which is how a sign-extended -1 ends up as FF FF FF FF in a four-byte
    // field.
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

uint64_t getBig(const uint8_t* at, int width) {
    uint64_t value = 0;
    // Each step moves the earlier bytes up, so the first byte ends as the most significant. The
    // result is not sign-extended: four bytes of FF give 4294967295.
    for (int i = 0; i < width; ++i) value = (value << 8) | at[i];
    return value;
}

// Shared words are read and written whole, as the byte sequence in memory.
template <class Word>
Word fromMemory(Word raw) {
    // Going through the bytes makes the result independent of the host's own byte order. On a
    // little-endian machine 00 00 00 05 loads as 0x05000000 and comes out as 5.
    uint8_t bytes[sizeof raw];
    std::memcpy(bytes, &raw, sizeof raw);
    return static_cast<Word>(getBig(bytes, sizeof raw));
}

// The inverse of fromMemory: the returned word looks scrambled on a little-endian host, but
// storing it whole leaves big-endian bytes in memory.
template <class Word>
Word toMemory(Word value) {
    uint8_t bytes[sizeof value];
    putBig(bytes, value, sizeof value);
    Word raw;
    std::memcpy(&raw, bytes, sizeof raw);
    return raw;
}

template <class Word>
Word sharedLoad(const uint8_t* at) {
    // Acquire pairs with the release in sharedStore: whoever sees a new writer position also sees
    // the record bytes copied before it. The address must be aligned for Word, which the offsets
    // in cb are.
    return fromMemory(__atomic_load_n(reinterpret_cast<const Word*>(at), __ATOMIC_ACQUIRE));
}

template <class Word>
void sharedStore(uint8_t* at, Word value) {
    __atomic_store_n(reinterpret_cast<Word*>(at), toMemory(value), __ATOMIC_RELEASE);
}

// Returns the value before the addition, which countReader uses as its slot number. A plain atomic
// add would carry the wrong way through big-endian bytes on a little-endian host, hence the
// decode, add, encode and exchange. A delta of -1 works through unsigned wrap-around.
uint32_t sharedAdd32(uint8_t* at, int delta) {
    auto* word = reinterpret_cast<uint32_t*>(at);
    uint32_t raw = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    for (;;) {
        uint32_t old = fromMemory(raw);
        // A failed exchange puts the word's current content into raw, so the next pass starts from
        // the fresh value without another load.
        if (__atomic_compare_exchange_n(word, &raw, toMemory(old + static_cast<uint32_t>(delta)), false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return old;
    }
}

// The segments' keys are made from the emitter's pid: the control block has low bits 1, the ring 2.
key_t baseKey(uint32_t pid) { return static_cast<key_t>(pid << 2); }

// Control block layout as the emitter publishes it.
namespace cb {
// The attached and expected counts are 32-bit words; the writer position and minFirst are 64-bit.
// Accesses must use the matching width, or the big-endian value is read from the wrong bytes.
constexpr size_t attached = 4, expected = 8, writer = 24, minFirst = 32;
// Slot 0 starts at 40 and slot 9 at 256, ending at 280, which is exactly kControlSize.
size_t slot(int i) { return 40 + 24 * static_cast<size_t>(i); }
// Offsets within a slot: first and read are 64-bit, history and active 32-bit.
constexpr size_t first = 0, read = 8, history = 16, active = 20;
}  // namespace cb

// ---- record kinds and their fields ----

enum class Type { U8, U16, U32, I32, U64, F32, Text };

// Offsets count from the start of the record, not from the end of its common part. An end of 0
// lets a text field run to the end of the record.
struct Field {
    const char* name;
    size_t offset;
    Type type;
    size_t end = 0;  // text fields: first byte after the field
};

// The name is matched exactly against the first word of a fixture line, and the tag is cut to one
// byte when it goes into the record.
struct Kind {
    const char* name;
    int tag;
    std::vector<Field> fields;
};

// Shared by the load and unload kinds. The path is held to bytes 28 to 111, 84 in all, so that a
// long one cannot run into txt_vsid.
const std::vector<Field> kLoadFields = {{"pid", 24, Type::I32},       {"path", 28, Type::Text, 112},
                                        {"txt_vsid", 112, Type::U64}, {"txt_ea", 120, Type::U64},
                                        {"txt_len", 128, Type::I32},  {"data_vsid", 136, Type::U64},
                                        {"data_ea", 144, Type::U64},  {"data_len", 152, Type::I32}};
const std::vector<Field> kEaddr = {{"eaddr", 24, Type::U64}};
const std::vector<Field> kSlb = {{"eaddr", 24, Type::U64}, {"index", 40, Type::U32}};
const std::vector<Field> kInterrupt = {
    {"ea", 24, Type::U64}, {"form", 32, Type::U32}, {"inst", 36, Type::U32}, {"length", 40, Type::I32}};
const std::vector<Field> kCacheMiss = {
    {"ea", 24, Type::U64}, {"pa", 40, Type::U64}, {"idx", 52, Type::I32}, {"cc", 56, Type::I32}};
const std::vector<Field> kCacheOp = {{"ea", 24, Type::U64}, {"vsid", 32, Type::U64}, {"pa", 40, Type::U64}};
const std::vector<Field> kTask = {{"core", 24, Type::I32}, {"clock", 32, Type::U64}, {"text", 40, Type::Text, 288}};

// The table copies the shared field lists when it is initialised, so they must stay above it. Tags
// 2 and 5 are repeated as plain numbers in FixtureSource, BenchSource and countReader; a change
// here has to be made there too.
const std::vector<Kind> kKinds = {
    {"HEADER", 1, {}},
    {"FOOTER", 2, {}},
    {"MemWrite",
     3,
     {{"vsid", 32, Type::U64},
      {"value", 40, Type::U64},
      {"pa", 48, Type::U64},
      {"ea", 56, Type::U64},
      {"length", 64, Type::U8}}},
    {"MemRead", 4, {{"value", 40, Type::U64}, {"pa", 48, Type::U64}, {"ea", 56, Type::U64}, {"length", 64, Type::U8}}},
    {"INST",
     5,
     {{"ea", 24, Type::U64},
      {"vsid", 32, Type::U64},
      {"pa", 40, Type::U64},
      {"word", 48, Type::U32},
      {"flags", 52, Type::U32}}},
    {"DISK-REQ",
     9,
     {{"op", 24, Type::U16}, {"sectors", 26, Type::U16}, {"sector", 28, Type::U16}, {"offset", 30, Type::U16}}},
    {"MSR", 10, {{"msr", 24, Type::U64}}},
    {"IDLE_RANGE", 11, {{"low", 24, Type::U64}, {"high", 32, Type::U64}}},
    {"EXEC_LOAD", 12, kLoadFields},
    {"EXEC_UNLOAD", 13, kLoadFields},
    {"PID_KILL", 14, {{"pid", 108, Type::I32}}},
    {"PID_CREATE", 15, {{"pid", 108, Type::I32}, {"flag", 116, Type::I32}}},
    {"PID_EXECEXIT", 16, {{"pid", 108, Type::I32}}},
    {"PID_EXEC", 17, {{"path", 24, Type::Text, 108}, {"pid", 108, Type::I32}}},
    {"PID_RESUME", 18, {{"pid", 108, Type::I32}, {"tid", 112, Type::I32}}},
    {"IPAGE_MISS", 19, kEaddr},
    {"DPAGE_MISS", 20, kEaddr},
    {"CONFIG",
     21,
     {{"cpus", 24, Type::I32},
      {"mem_size", 32, Type::U64},
      {"clock_freq", 40, Type::U64},
      {"disk_lat", 48, Type::I32},
      {"cpi", 52, Type::F32},
      {"l1d", 56, Type::I32},
      {"l1i", 60, Type::I32}}},
    {"MemDataFault", 22, {{"ea", 56, Type::U64}, {"length", 64, Type::U8}}},
    {"TID_CREATE", 32, {{"pid", 108, Type::I32}, {"tid", 112, Type::I32}, {"flag", 116, Type::I32}}},
    {"TID_KILL", 33, {{"pid", 108, Type::I32}, {"tid", 112, Type::I32}}},
    {"ITLB_MISS", 42, kEaddr},
    {"DTLB_MISS", 43, kEaddr},
    {"TLB_MISS_INST", 44, kEaddr},
    {"TLB_MISS_DATA", 45, kEaddr},
    {"SLB_MISS_INST", 46, kSlb},
    {"SLB_MISS_DATA", 47, kSlb},
    {"IDLE_ENTER", 50, {}},
    {"IDLE_EXIT", 51, {}},
    {"ENTER_SUPERVISOR_MODE", 52, {}},
    {"EXIT_SUPERVISOR_MODE", 53, {}},
    {"KERNEL_THREAD_CREATE", 54, {{"pid", 108, Type::I32}, {"flag", 116, Type::I32}}},
    {"FIT_INTERRUPT", 55, kInterrupt},
    {"PIT_INTERRUPT", 56, kInterrupt},
    {"ALIGN_EXCEPT", 57, kInterrupt},
    {"EXTERNAL_INTERRUPT", 58, kInterrupt},
    {"DTLB_HIT", 62, kEaddr},
    {"ITLB_HIT", 63, kEaddr},
    {"TLB_HIT_INST", 64, kEaddr},
    {"TLB_HIT_DATA", 65, kEaddr},
    {"ZELQ_INST", 80, {{"core", 24, Type::I32}}},
    {"ZELQ_DMA_IN", 83, {{"core", 24, Type::I32}, {"bytes", 48, Type::I32}}},
    {"TASK_ASSIGN", 85, kTask},
    {"TASK_START", 86, kTask},
    {"TASK_DONE", 87, kTask},
    {"L1I_MISS", 113, kCacheMiss},
    {"L1D_MISS", 115, kCacheMiss},
    {"L2_MISS", 117, kCacheMiss},
    {"CACHE_D_FLUSH", 120, kCacheOp},
    {"CACHE_I_INVALIDATE", 121, kCacheOp},
    {"CACHE_ADDR", 122, kCacheOp},
    {"STATS_FILE", 237, {{"name", 24, Type::Text, 288}}},
    {"START_STATS", 238, {}},
    {"STOP_STATS", 239, {}},
    {"DUMP_STATS", 240, {}},
};

// Accepted on every record, even one given by tag number. The names cycle, timestamp and value16
// all mean the same eight bytes, so the last one on a line wins.
const std::vector<Field> kCommonFields = {
    {"seq", 8, Type::U64}, {"cycle", 16, Type::U64}, {"timestamp", 16, Type::U64}, {"value16", 16, Type::U64}};

using Record = std::vector<uint8_t>;

// Ends the process with status 2. Functions such as typeNamed rely on it not returning, as they
// have no return value after the call.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "simtally-standin: %s\n", what.c_str());
    std::exit(2);
}

Type typeNamed(const std::string& name) {
    static const std::pair<const char*, Type> kTypes[] = {{"u8", Type::U8},    {"u16", Type::U16}, {"u32", Type::U32},
                                                          {"i32", Type::I32},  {"u64", Type::U64}, {"f32", Type::F32},
                                                          {"text", Type::Text}};
    for (const auto& [n, t] : kTypes)
        if (name == n) return t;
    fail("unknown field type " + name);
}

// Base 0 means 0x10 is 16 and 010 is 8. A leading minus goes through the signed parser, so -1
// becomes all one bits, while other numbers may use the full unsigned 64-bit range. Empty text,
// trailing characters and overflow all end the program.
uint64_t integer(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    uint64_t v = text[0] == '-' ? static_cast<uint64_t>(std::strtoll(text.c_str(), &end, 0))
                                : std::strtoull(text.c_str(), &end, 0);
    if (end == text.c_str() || *end || errno) fail("bad number " + text);
    return v;
}

// Writes over whatever the record holds there, so of two settings of the same bytes the later one
// stays. Integers are cut to the field's width: 300 in a U8 field is stored as 44.
void setField(Record& record, const Field& field, const std::string& value) {
    uint8_t* at = record.data() + field.offset;
    switch (field.type) {
    case Type::U8: putBig(at, integer(value), 1); break;
    case Type::U16: putBig(at, integer(value), 2); break;
    case Type::U32:
    case Type::I32: putBig(at, integer(value), 4); break;
    case Type::U64: putBig(at, integer(value), 8); break;
    case Type::F32: {
        float f = std::strtof(value.c_str(), nullptr);
        uint32_t bits;
        // Copies the float's bit pattern rather than converting its value: 1.0 is stored as 3F 80
        // 00 00.
        std::memcpy(&bits, &f, 4);
        putBig(at, bits, 4);
        break;
    }
    case Type::Text: {
        // Text that is too long is cut at the field's end and then has no terminating zero. After
        // shorter text the zeros from parseLine's fill remain.
        size_t end = field.end ? field.end : kRecordBytes;
        size_t n = std::min(value.size(), end - field.offset);
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result): a fixed-width field, not a C string
        std::memcpy(at, value.data(), n);
        break;
    }
    }
}

// Starts from a zeroed record, so a field that the line does not name reads as 0. Words are split
// at white space, so no value, not even a path, can contain a blank.
Record parseLine(const std::string& line, uint64_t sequence) {
    std::istringstream words(line);
    std::string name, cpu;
    words >> name >> cpu;
    if (cpu.empty()) fail("record without CPU: " + line);
    Record record(kRecordBytes, 0);
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds)
        if (name == k.name) kind = &k;
    // A name outside the table has to be a number, which allows tags the table does not know;
    // integer ends the program for anything else.
    record[0] = static_cast<uint8_t>(kind ? kind->tag : static_cast<int>(integer(name)));
    record[1] = static_cast<uint8_t>(integer(cpu));
    // Stored before the fields are read, so that a seq= on the line can replace it.
    putBig(record.data() + 8, sequence, 8);
    std::string item;
    while (words >> item) {
        // Splits at the first equals sign, so the value itself may contain more of them.
        size_t eq = item.find('=');
        if (eq == std::string::npos) fail("field without value: " + item);
        std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        if (key[0] == '@') {
            size_t colon = key.find(':');
            if (colon == std::string::npos) fail("raw field without type: " + key);
            // For example, @24:u32=7 puts 00 00 00 07 in bytes 24 to 27. Raw text has no end of
            // its own and may run to the end of the record.
            Field raw{"raw", static_cast<size_t>(integer(key.substr(1, colon - 1))), typeNamed(key.substr(colon + 1))};
            if (raw.offset >= kRecordBytes) fail("raw field outside the record: " + key);
            setField(record, raw, value);
            continue;
        }
        const Field* field = nullptr;
        // The common names are searched first and the kind's own after them, so a kind's field
        // would win over a common one of the same name.
        for (const Field& f : kCommonFields)
            if (key == f.name) field = &f;
        if (kind)
            for (const Field& f : kind->fields)
                if (key == f.name) field = &f;
        if (!field) fail("unknown field " + key + " in: " + line);
        setField(record, *field, value);
    }
    return record;
}

std::vector<Record> loadFixture(const std::string& path) {
    std::ifstream in(path);
    if (!in) fail("cannot read " + path);
    std::vector<Record> records;
    std::string line;
    while (std::getline(in, line)) {
        // The comment sign cuts the line wherever it stands, so a value cannot contain one.
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        // The size before the push is the record's index, so numbering starts at 0 and comment or
        // blank lines use up no number.
        records.push_back(parseLine(line, records.size()));
    }
    return records;
}

// ---- synthetic stream for the benchmark ----

class Source {
public:
    virtual ~Source() = default;
    // The number of times this returns true must equal count(), because writeRecords recognises
    // the last record by comparing the two before it writes.
    virtual bool next(Record& out) = 0;  // false at the end
    virtual bool lastIsFooter() const = 0;
    virtual uint64_t count() const = 0;
};

class FixtureSource : public Source {
public:
    explicit FixtureSource(std::vector<Record> records) : records_(std::move(records)) {}
    bool next(Record& out) override {
        if (at_ >= records_.size()) return false;
        // Hands out a copy, so the tag that writeRecords may put into the first record does not
        // change the stored one.
        out = records_[at_++];
        return true;
    }
    bool lastIsFooter() const override { return !records_.empty() && records_.back()[0] == 2; }
    uint64_t count() const override { return records_.size(); }

private:
    std::vector<Record> records_;
    size_t at_ = 0;
};

class BenchSource : public Source {
public:
    BenchSource(uint64_t instructions, uint64_t workingSet)
        : instructions_(instructions), workingSet_(workingSet ? workingSet : 1) {}
    bool next(Record& out) override {
        // The stream is a header, a configuration, the instructions and a footer. With 10
        // instructions they take positions 2 to 11, the footer is at 12, and the call at 13
        // reports the end.
        if (at_ >= instructions_ + 3) return false;
        if (at_ == 0)
            out = parseLine("HEADER 0", at_);
        else if (at_ == 1)
            out = parseLine("CONFIG 0 cpus=1 mem_size=1073741824 clock_freq=3200000000 cpi=1.0", at_);
        else if (at_ == instructions_ + 2)
            out = parseLine("FOOTER 0", at_);
        else {
            // Instruction records are built directly, without text parsing. The offsets are those
            // of the INST kind: ea at 24, pa at 40, word at 48 and flags at 52; vsid stays 0.
            out.assign(kRecordBytes, 0);
            uint64_t n = at_ - 2;
            // Addresses go up by 4 and start again after workingSet_ instructions: with 4096 they
            // cover 16 KiB from 0x10000000, and n = 4096 is back at the first. The constructor
            // turns 0 into 1 so that the remainder is defined.
            uint64_t address = 0x10000000 + (n % workingSet_) * 4;
            out[0] = 5;
            putBig(out.data() + 8, at_, 8);
            putBig(out.data() + 16, n * 2, 8);
            putBig(out.data() + 24, address, 8);
            putBig(out.data() + 40, address, 8);
            putBig(out.data() + 48, 0x7C000214, 4);
            putBig(out.data() + 52, 1, 4);
        }
        ++at_;
        return true;
    }
    bool lastIsFooter() const override { return true; }
    uint64_t count() const override { return instructions_ + 3; }

private:
    uint64_t instructions_, workingSet_, at_ = 0;
};

// ---- shared memory ----

std::atomic<bool> g_stop{false};
// Only sets a flag; the waiting loops notice it through expired() at their next look.
void onStop(int) { g_stop = true; }

// Owns one segment: detaches it and then marks it for removal. The system keeps the memory until
// the last process has detached, so a reader that is still attached can go on reading.
struct Segment {
    int id = -1;
    uint8_t* base = nullptr;
    ~Segment() {
        if (base) shmdt(base);
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    }
};

void createSegment(Segment& segment, key_t key, size_t bytes) {
    // IPC_EXCL makes an existing segment an error instead of quietly attaching to one with old
    // content or another size.
    segment.id = shmget(key, bytes, IPC_CREAT | IPC_EXCL | 0600);
    if (segment.id < 0 && errno == EEXIST) {
        // Left behind by an earlier process with our pid that was killed: ours to remove.
        int stale = shmget(key, 0, 0);
        if (stale >= 0) shmctl(stale, IPC_RMID, nullptr);
        segment.id = shmget(key, bytes, IPC_CREAT | IPC_EXCL | 0600);
    }
    if (segment.id < 0) fail(std::string("shmget: ") + std::strerror(errno));
    void* at = shmat(segment.id, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) fail(std::string("shmat: ") + std::strerror(errno));
    // Set only after the check, so the destructor never tries to detach the failure value of
    // shmat.
    segment.base = static_cast<uint8_t*>(at);
    std::memset(segment.base, 0, bytes);
}

// Filled by main and only read afterwards. A nonzero benchRecords selects the synthetic stream,
// and a fixture is then not needed.
struct Options {
    std::string fixture;
    uint64_t benchRecords = 0;
    uint64_t workingSet = 4096;
    uint32_t readers = 1;
    // Start value of the attached count, and also the level that readersGone takes as nobody being
    // there.
    uint32_t preattached = 0;
    std::string createAfter;     // segments are made once this file exists
    uint64_t clearActiveAt = 0;  // clears reader 0's active field once it has read this many records
    // Nothing at all is written, so the writer position stays 0.
    bool noHeader = false;
    int firstTag = -1;
    // Holds back a final footer, so readers stay attached at the end of the data.
    bool stall = false;
    std::string dump;
    int timeoutS = 120;
    size_t ringBytes = kRingSlots * kRecordBytes;
    bool foreignOwner = false;
};

using Clock = std::chrono::steady_clock;

void briefPause() { std::this_thread::sleep_for(std::chrono::microseconds(20)); }

// A stop signal counts as a passed deadline: waits end early but the program goes on, so the dump
// is still written and the segments are still removed.
bool expired(Clock::time_point deadline) { return g_stop || Clock::now() >= deadline; }

// Writes decoded values as name=value lines, for all ten slots whether used or not. The control
// block must still be attached.
void dumpControl(const uint8_t* control, const std::string& path) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (!out) fail("cannot write " + path);
    std::fprintf(out, "attached=%u\nreaders_expected=%u\nwriter_position=%llu\ntmp_min_first=%llu\n",
                 sharedLoad<uint32_t>(control + cb::attached), sharedLoad<uint32_t>(control + cb::expected),
                 static_cast<unsigned long long>(sharedLoad<uint64_t>(control + cb::writer)),
                 static_cast<unsigned long long>(sharedLoad<uint64_t>(control + cb::minFirst)));
    for (int i = 0; i < 10; ++i) {
        const uint8_t* slot = control + cb::slot(i);
        std::fprintf(out, "slot%d.first=%llu\nslot%d.read=%llu\nslot%d.history=%u\nslot%d.active=%u\n", i,
                     static_cast<unsigned long long>(sharedLoad<uint64_t>(slot + cb::first)), i,
                     static_cast<unsigned long long>(sharedLoad<uint64_t>(slot + cb::read)), i,
                     sharedLoad<uint32_t>(slot + cb::history), i, sharedLoad<uint32_t>(slot + cb::active));
    }
    std::fclose(out);
}

// The flush matters because output to a pipe is buffered, and a test waiting for the line would
// not see it in time.
void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// The control block, then the ring: a reader finds the ring first and then the control block, so
// the block must hold its start values before the ring exists, or they would overwrite the count
// of a reader that came in between.
void createSegments(const Options& options, Segment& control, Segment& ring) {
    // The shift leaves the two low bits of the key free: pid 1000 gives 4000, so the control block
    // has key 4001 and the ring 4002.
    key_t key = baseKey(static_cast<uint32_t>(getpid()));
    createSegment(control, key | 1, kControlSize);
    sharedStore<uint32_t>(control.base + cb::attached, options.preattached);
    sharedStore<uint32_t>(control.base + cb::expected, options.readers);
    createSegment(ring, key | 2, options.ringBytes);
    if (options.foreignOwner) {
        shmid_ds info{};
        // The current settings are read first because IPC_SET takes the group and mode from the
        // same structure; starting from zeros would change those as well as the owner.
        shmctl(ring.id, IPC_STAT, &info);
        info.shm_perm.uid = 65534;
        if (shmctl(ring.id, IPC_SET, &info) != 0) fail("cannot hand the ring to another user");
    }
}

// One play of the records through the segments, until the readers have gone, the time is up or a
// stop signal came.
struct Play {
    // The first four members are filled by position in playThroughSharedMemory, so their order
    // matters. The options are held by reference and must outlive the play.
    const Options& options;
    Clock::time_point deadline;
    uint8_t* cbk;
    uint8_t* ring;
    // Number of records published so far, which is also the index of the next one.
    uint64_t written = 0;
    bool sawReader = false;
    Clock::time_point benchStart = Clock::now();

    // True once a reader has come and all readers have gone again.
    bool readersGone() {
        uint32_t attached = sharedLoad<uint32_t>(cbk + cb::attached);
        // Remembered, since before the first reader comes the count looks just as it does after
        // the last has left. With preattached 1, the count goes from 1 (not gone) to 2 (seen) and
        // back to 1 (gone).
        if (attached > options.preattached) sawReader = true;
        return sawReader && attached <= options.preattached;
    }

    // Never overwrite what a reader still keeps: stay within one ring of the slowest. False when
    // the wait for room was given up.
    bool awaitRoom() {
        for (;;) {
            uint64_t minFirst = sharedLoad<uint64_t>(cbk + cb::minFirst);
            // With minFirst at 10, record 65545 may still be written: it goes to slot 9, while
            // record 10 in slot 10 is kept. At the start minFirst is 0, so a whole ring can be
            // filled before any reader comes. UINT64_MAX is tested apart because adding the ring
            // size would wrap it to 65535.
            if (minFirst != UINT64_MAX && written < minFirst + kRingSlots) return true;
            if (expired(deadline) || readersGone()) return false;
            briefPause();
        }
    }

    void writeRecords(Source& source) {
        Record record;
        uint64_t total = source.count();
        while (source.next(record)) {
            bool last = written + 1 == total;
            // Leaves before the footer is written; a stream that ends in another kind is written
            // in full.
            if (last && options.stall && source.lastIsFooter()) break;
            if (written == 0 && options.firstTag >= 0) record[0] = static_cast<uint8_t>(options.firstTag);
            // With a value of 100 it waits until slot 0 has read index 99, clears the field, and
            // only then writes record 100. The default 0 turns this off.
            if (written != 0 && written == options.clearActiveAt) {
                uint8_t* slot = cbk + cb::slot(0);
                while (sharedLoad<uint64_t>(slot + cb::read) + 1 < written && !expired(deadline)) briefPause();
                sharedStore<uint32_t>(slot + cb::active, 0);
            }
            if (!awaitRoom()) break;
            // The record must be complete before the position moves, or a reader could copy the
            // slot's old bytes. Record 65536 goes to slot 0 again.
            std::memcpy(ring + (written % kRingSlots) * kRecordBytes, record.data(), kRecordBytes);
            // Publishes a count, not an index: after the first record it is 1, and the newest
            // record is at the count minus 1.
            sharedStore<uint64_t>(cbk + cb::writer, ++written);
            if (written == 1) say("written");  // the first record is there
            // Benchmark time runs from the second record, which leaves out what came before it.
            if (written == 2) benchStart = Clock::now();
        }
    }

    // Tells the test once the reader has taken every record written.
    void awaitCaughtUp() {
        while (!expired(deadline)) {
            bool caughtUp = false;
            for (int i = 0; i < 10; ++i) {
                const uint8_t* slot = cbk + cb::slot(i);
                // A reader's read field is the index of its last record, so 7 written means 6
                // read. The active test keeps an unused slot, whose read is 0, from matching when
                // one record is written. One reader that has caught up is enough.
                if (sharedLoad<uint32_t>(slot + cb::active) && sharedLoad<uint64_t>(slot + cb::read) + 1 == written)
                    caughtUp = true;
            }
            if (caughtUp) break;
            briefPause();
        }
        say("stalled");
    }
};

int playThroughSharedMemory(const Options& options, Source& source) {
    // The default action would end the process at once, with no dump and no removal of the
    // segments.
    std::signal(SIGTERM, onStop);
    std::signal(SIGINT, onStop);
    std::signal(SIGPIPE, SIG_IGN);  // a reader of our progress lines may have gone
    // One deadline covers everything from here on: waiting for the file, writing, and waiting for
    // readers to leave.
    auto deadline = Clock::now() + std::chrono::seconds(options.timeoutS);

    if (!options.createAfter.empty()) {
        while (access(options.createAfter.c_str(), F_OK) != 0 && !expired(deadline))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // These live until the function returns, so the dump below can still read the control block.
    // They are destroyed in reverse order, the ring first.
    Segment control, ring;
    createSegments(options, control, ring);
    // Printed only when both segments exist and the start values are set, so a reader may be
    // started on this line.
    say("ready");

    Play play{options, deadline, control.base, ring.base};
    if (!options.noHeader) play.writeRecords(source);
    if (options.stall && !options.noHeader) play.awaitCaughtUp();
    // Wait for our readers to detach (or a time-out / stop signal).
    // The test may also end the wait with SIGTERM once the reader has exited.
    while (!expired(deadline) && !play.readersGone()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (options.benchRecords) {
        // Taken after the wait for the readers to leave, so the rate includes the time they need
        // to finish.
        double seconds = std::chrono::duration<double>(Clock::now() - play.benchStart).count();
        std::fprintf(stderr, "records=%llu seconds=%.3f records_per_second=%.0f\n",
                     static_cast<unsigned long long>(play.written), seconds,
                     static_cast<double>(play.written) / seconds);
    }
    // Written before the last line is printed, so whoever sees "done" finds the dump complete.
    if (!options.dump.empty()) dumpControl(control.base, options.dump);
    say("done");
    return 0;
}

// ---- baseline reader: copies and counts records, nothing else ----

int countReader(uint32_t pid) {
    key_t key = baseKey(pid);
    int ringId = -1;
    // Tries up to 50 times, 100 ms apart, so about five seconds for the emitter to appear.
    for (int i = 0; i < 50 && ringId < 0; ++i) {
        ringId = shmget(key | 2, 0, 0);
        if (ringId < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // One try is enough: the emitter makes the control block before the ring, so once the ring is
    // found the block is there.
    int controlId = shmget(key | 1, 0, 0);
    if (ringId < 0 || controlId < 0) fail("no segments");
    auto* ring = static_cast<const uint8_t*>(shmat(ringId, nullptr, SHM_RDONLY));
    auto* control = static_cast<uint8_t*>(shmat(controlId, nullptr, 0));
    // The count before the increment is the slot index: the first reader gets 0, or 2 when the
    // emitter started with two preattached.
    int slot = static_cast<int>(sharedAdd32(control + cb::attached, 1));
    uint8_t* mine = control + cb::slot(slot);
    sharedStore<uint32_t>(mine + cb::active, 1);
    while (sharedLoad<uint64_t>(control + cb::writer) == 0) briefPause();
    auto start = Clock::now();
    // The position is the index of the last record taken. It starts at 0, so copying begins with
    // record 1 and record 0 is not in the count.
    uint64_t position = 0, records = 0;
    uint8_t copy[kRecordBytes];
    // Each pass waits until a record after position exists: at position 4 it waits while the
    // writer is at 5. Comparing remainders is enough, because the emitter stays within position +
    // 65536 and a full ring therefore never looks empty.
    for (;;) {
        while ((position + 1) % kRingSlots == sharedLoad<uint64_t>(control + cb::writer) % kRingSlots) briefPause();
        ++position;
        sharedStore<uint64_t>(mine + cb::read, position);
        sharedStore<uint64_t>(mine + cb::first, position);
        // Stored straight from this reader's own position, which is the slowest only while it is
        // the sole reader. The emitter then stops at position + 65536, so the slot copied next is
        // not overwritten.
        sharedStore<uint64_t>(control + cb::minFirst, position);
        std::memcpy(copy, ring + (position % kRingSlots) * kRecordBytes, kRecordBytes);
        ++records;
        // A footer is the only way out of the loop, and it is counted too.
        if (copy[0] == 2) break;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Cleared before the attached count drops, since that drop lets the emitter finish and dump
    // the control block.
    sharedStore<uint32_t>(mine + cb::active, 0);
    sharedAdd32(control + cb::attached, -1);
    std::printf("records=%llu seconds=%.3f records_per_second=%.0f\n", static_cast<unsigned long long>(records),
                seconds, static_cast<double>(records) / seconds);
    shmdt(ring);
    shmdt(control);
    return 0;
}

// Touches no shared memory; each record gives 576 hex digits, unwritten bytes included.
int printHex(const std::string& fixture) {
    for (const Record& record : loadFixture(fixture)) {
        for (uint8_t byte : record) std::printf("%02x", byte);
        std::printf("\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i on to the value, so the loop does not take it for an option of its own.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) fail("missing value for " + a);
            return args[++i];
        };
        // This and the reader mode act at once: later arguments are not looked at and earlier
        // options have no effect.
        if (a == "--hex") return printHex(value());
        if (a == "--count-reader") return countReader(static_cast<uint32_t>(integer(value())));
        if (a == "--bench")
            options.benchRecords = integer(value());
        else if (a == "--working-set")
            options.workingSet = integer(value());
        else if (a == "--readers")
            options.readers = static_cast<uint32_t>(integer(value()));
        else if (a == "--preattached")
            options.preattached = static_cast<uint32_t>(integer(value()));
        else if (a == "--create-after")
            options.createAfter = value();
        else if (a == "--clear-active-at")
            options.clearActiveAt = integer(value());
        else if (a == "--no-header")
            options.noHeader = true;
        else if (a == "--first-tag")
            options.firstTag = static_cast<int>(integer(value()));
        else if (a == "--stall")
            options.stall = true;
        else if (a == "--dump")
            options.dump = value();
        else if (a == "--timeout")
            options.timeoutS = static_cast<int>(integer(value()));
        else if (a == "--ring-bytes")
            options.ringBytes = integer(value());
        else if (a == "--foreign-owner")
            options.foreignOwner = true;
        else if (!a.empty() && a[0] == '-')
            fail("unknown option " + a);
        else
            options.fixture = a;
    }
    // The benchmark goes first, so a fixture given with it is ignored.
    if (options.benchRecords) {
        BenchSource source(options.benchRecords, options.workingSet);
        return playThroughSharedMemory(options, source);
    }
    if (options.fixture.empty()) fail("no fixture");
    // The whole fixture is parsed before any segment is made, so a bad line ends the program with
    // nothing left in shared memory.
    FixtureSource source(loadFixture(options.fixture));
    return playThroughSharedMemory(options, source);
}
