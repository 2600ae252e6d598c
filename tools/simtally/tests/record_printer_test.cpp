// The record printer's table, one record per row that matters.
#include <gtest/gtest.h>

#include <cstring>

#include "capture.h"
#include "record_printer.h"

using namespace simtally;

namespace {

// Stores the low `width` bytes of `value`, last byte first: 0x0102 with width 2 at offset 24 puts
// 0x02 in byte 25 and 0x01 in byte 24. Higher bytes are dropped. `i` is signed so that the loop
// can end below zero.
void putBe(RecordBytes& r, size_t offset, uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i, value >>= 8) r[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value);
}

struct Field {
    size_t offset;
    uint64_t value;
    int width;
};

// One record to build and the line expected for it. `result` is 1 for a tag that the printer knows
// and 0 for an unknown one, which still prints a line.
struct PrintCase {
    uint8_t tag;
    std::vector<Field> fields;
    const char* text = nullptr;  // text field at `textOffset`
    size_t textOffset = 0;
    const char* expected;
    int result;
};

// The cast matters: a `uint8_t` would be streamed as a character, not as a number.
void PrintTo(const PrintCase& c, std::ostream* os) { *os << "tag " << int(c.tag); }

class SimtallyPrintRecord : public ::testing::TestWithParam<PrintCase> {};

TEST_P(SimtallyPrintRecord, PrintsTheRowFormat) {
    const PrintCase& c = GetParam();
    // Starting from zeros lets a row name just the fields it cares about; the others print as 0.
    // It also ends the text, since the copy below leaves out the NUL.
    RecordBytes r{};
    r[0] = c.tag;
    // The CPU number, which the rows of known tags print first, as "3:".
    r[1] = 3;
    putBe(r, 8, 77, 8);  // sequence
    for (const Field& f : c.fields) putBe(r, f.offset, f.value, f.width);
    if (c.text) std::memcpy(&r[c.textOffset], c.text, std::strlen(c.text));
    Capture out;
    EXPECT_EQ(PrintRecord(out.get(), RecordReader(r)), c.result);
    EXPECT_EQ(out.text(), c.expected);
}

// Some rows are there for one conversion: TXT_LEN 0xFFFFFFFF prints as -1 because the field is
// signed, 0x3FA00000 is the float 1.25, and disk operations 7 and 1 print as words. Tag 80 is a
// gap among the known tags, while 241 and 255 lie above the highest one here, 240.
const PrintCase kCases[] = {
    {1, {}, nullptr, 0, "3: #77 HEADER\n", 1},
    {3,
     {{56, 0xEA, 8}, {32, 0x5, 8}, {48, 0xFA, 8}, {64, 8, 1}, {40, 0xDEADBEEF, 8}},
     nullptr,
     0,
     "3: #77 MemWrite: EA:0x00000000000000EA VSID:0x0000000000000005 PA:0x00000000000000FA LENGTH:8 "
     "VALUE=0x00000000DEADBEEF\n",
     1},
    {5,
     {{16, 1234, 8}, {24, 0x100, 8}, {32, 2, 8}, {40, 0x2100, 8}, {48, 0x60000000, 4}},
     nullptr,
     0,
     "3: #77 CYCLE:1234 INST: EA:0x0000000000000100 VSID:0x0000000000000002 PA:0x0000000000002100 INST=0x60000000\n",
     1},
    {9,
     {{24, 7, 2}, {26, 8, 2}, {28, 100, 2}, {30, 4, 2}},
     nullptr,
     0,
     "3: #77 DISK-REQ: OP:SYSTEM SECTORS:8 SECTOR:100 OFFSET:4\n",
     1},
    {9, {{24, 1, 2}}, nullptr, 0, "3: #77 DISK-REQ: OP:READ SECTORS:0 SECTOR:0 OFFSET:0\n", 1},
    {12,
     {{24, 42, 4},
      {120, 0x1000, 8},
      {112, 0x9, 8},
      {128, 0xFFFFFFFF, 4},
      {144, 0x2000, 8},
      {136, 0xA, 8},
      {152, 16, 4}},
     "/lib/libjit.so",
     28,
     "3: #77 EXEC_LOAD: PID:   42 PATHNAME:'/lib/libjit.so' TXT_EA:0x0000000000001000 TXT_VSID:0x0000000000000009 "
     "TXT_LEN:-1 DATA_EA:0x0000000000002000 DATA_VSID:0x000000000000000A DATA_LEN:16\n",
     1},
    {17, {{108, 7, 4}, {16, 99, 8}}, "/bin/sh", 24, "3: #77 PID_EXEC: PID:    7 PATHNAME:/bin/sh TIMESTAMP: 99\n", 1},
    {21,
     {{24, 4, 4}, {32, 1024, 8}, {40, 3200000000, 8}, {48, 10, 4}, {52, 0x3FA00000, 4}, {56, 128, 4}, {60, 64, 4}},
     nullptr,
     0,
     "3: #77 CONFIG: CPUS:4 MEM_SIZE:1024 CLOCK_FREQ:3200000000 DISK_LAT:10 CPI:1.250000 L1D_BLK_SIZE:128 "
     "L1I_BLK_SIZE:64\n",
     1},
    {47,
     {{24, 0xC000, 8}, {40, 0x1F, 4}},
     nullptr,
     0,
     "3: #77 SLB MISS DATA: EADDR:0x000000000000C000 INDEX:0x0000001F\n",
     1},
    {56,
     {{24, 0x10, 8}, {32, 2, 4}, {36, 0x7C00, 4}, {40, 4, 4}},
     nullptr,
     0,
     "3: #77 PIT_INTERRUPT: EA:0x0000000000000010  inst_form: 2 ins:0x00007C00 length:4\n",
     1},
    {113,
     {{24, 0x10, 8}, {40, 0x20, 8}, {52, 12, 4}, {56, 1, 4}},
     nullptr,
     0,
     "3: #77 L1I CACHE MISS: EA:0x0000000000000010 PA:0x0000000000000020 IDX:12 CC=1\n",
     1},
    {237, {}, "stats.out", 24, "3: stats filename = stats.out\n", 1},
    {240, {}, nullptr, 0, "3: dump stats\n", 1},
    {80, {}, nullptr, 0, "Unknown tag of 80 (0x00000050) encountered\n", 0},
    {241, {}, nullptr, 0, "Unknown tag of 241 (0x000000F1) encountered\n", 0},
    {255, {}, nullptr, 0, "Unknown tag of 255 (0x000000FF) encountered\n", 0},
};

// Without a name generator the tests are numbered by position, so a row inserted in the middle
// renames those after it.
INSTANTIATE_TEST_SUITE_P(Simtally, SimtallyPrintRecord, ::testing::ValuesIn(kCases));

}  // namespace
