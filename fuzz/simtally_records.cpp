// Fuzz target of simtally's record loop: records placed in a ring in memory as the simulator
// would write them, read by the real loop from the first record to the end of the stream, and
// the reports written to a scratch directory.
//
// Input: one byte of settings (bits 0-1: the monitored CPU, bit 2: "-C", bit 3: "-d"), then
// records of 288 bytes (the last one padded with zeros). The target ends the stream with a
// footer record of all CPUs.
//
// A configuration of millions of CPUs is passed over: the reader's table for them is zeroed pages
// that only the records touch, but the sanitizer's bookkeeping of so large a block is not.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "control_block.h"
#include "support/byte_order.h"
#include "fuzz_files.h"
#include "reader.h"
#include "record.h"
#include "record_loop.h"
#include "report_files.h"
#include "run.h"

namespace {

using namespace simtally;

constexpr int64_t kMostCpus = 1 << 20;
constexpr size_t kCpusOffset = 24;

// The CPU count of the configuration record that the reader takes first, if there is one.
int64_t configuredCpus(const uint8_t* records, size_t count) {
    for (size_t at = 0; at < count * kRecordSize; at += kRecordSize) {
        if (records[at] == tag::kHeader) continue;
        if (records[at] != tag::kConfig) return 0;
        return static_cast<int32_t>(norda::load_be32(records + at + kCpusOffset));
    }
    return 0;
}

constexpr size_t kMaxRecords = 4096;
constexpr uint8_t kFooter = 2;
constexpr size_t kWriterPositionOffset = 24;

void storeBig64(uint8_t* at, uint64_t value) {
    for (int i = 7; i >= 0; --i, value >>= 8) at[i] = static_cast<uint8_t>(value);
}

// The shared memory of one stream: records at ring positions 1 to n, the writer at n + 1, and one
// active reader slot that has read position 0.
struct Stream {
    alignas(8) uint8_t control[kControlBytes] = {};
    std::vector<uint8_t> ring = std::vector<uint8_t>(kRingBytes);
    size_t used = 0;  // records written by the last input

    void fill(const uint8_t* records, size_t size) {
        std::fill(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>((used + 1) * kRecordSize), 0);
        size_t count = std::min((size + kRecordSize - 1) / kRecordSize, kMaxRecords);
        if (size > 0) std::memcpy(&ring[kRecordSize], records, std::min(size, count * kRecordSize));
        ring[(count + 1) * kRecordSize] = kFooter;
        ring[(count + 1) * kRecordSize + 1] = tag::kAllCpus;
        used = count + 1;
        std::memset(control, 0, sizeof control);
        ControlBlock block(control);
        block.incrementAttached();
        block.setReadersExpected(1);
        block.setSlotActive(0, 1);
        storeBig64(control + kWriterPositionOffset, used + 1);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const fuzz::ScratchDir scratch;
    static Stream* stream = new Stream;
    stream->fill(data + 1, size - 1);
    if (configuredCpus(&stream->ring[kRecordSize], stream->used) > kMostCpus) return -1;

    // As the program's main has it once attached: settings, reports, the reader at the start.
    Run run;
    run.settings.programName = "simtally";
    run.settings.monitoredCpu = data[0] & 3;
    run.settings.cacheLines = data[0] & 4;
    run.settings.dumpProfile = data[0] & 8;
    run.settings.labelled = true;
    run.settings.label = scratch.file("run");
    if (!openReportFiles(run.settings, run.files)) std::abort();
    run.control.control = stream->control;
    run.control.ring = stream->ring.data();
    run.control.active = true;
    run.control.released = false;
    run.reader = 0;
    if (run.settings.cacheLines) run.counters.clearCacheLines();
    switch (readRecords(run)) {
    case Next::WriteReports: (void)WriteReports(run); break;
    case Next::Fail: READER_Detach(&run.control, run.reader, true); break;
    case Next::FailQuietly: READER_Detach(&run.control, run.reader, false); break;
    case Next::Record: std::abort();  // the loop ends only with one of the others
    }
    return 0;
}
