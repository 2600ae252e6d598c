// The state of one reading run: settings from the command line, the report files, the reader
// attachment and what the record stream has told so far.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "counters.h"
#include "iprofile.h"
#include "reader.h"
#include "support/owned_fd.h"
#include "support/replacement_file.h"

namespace simtally {

struct Settings {
    std::string programName;
    long monitoredCpu = 0;
    std::string monitoredCpuText;   // as given after "-c"
    bool monitoredCpuValid = true;  // "-c" was a whole decimal number
    bool cacheLines = false;        // -C
    bool dumpProfile = false;       // -d
    bool labelled = false;
    std::string label;
    long simulatorPid = 0;
};

// Where a report's bytes go (the descriptor of its replacement's temporary, not owned), and the
// first error met on the way (an errno value, 0 for none).
struct ReportSink {
    int fd = -1;
    int error = 0;
};

// One report the run writes: its name and the permissions it keeps, and while it is written, the
// replacement under a temporary name and the stream onto it (closed before the replacement goes:
// members are destroyed in reverse order).
struct ReportFile {
    std::string name;
    mode_t mode = 0;
    bool wanted = false;
    norda::ReplacementFile replacement;
    std::unique_ptr<ReportSink> sink;
    norda::UniqueFile stream;
    FILE* get() const { return stream.get(); }
    explicit operator bool() const { return wanted; }
};

struct ReportFiles {
    ReportFile processor;
    ReportFile vectorCore;
    ReportFile cache;    // only with -C
    ReportFile profile;  // only with -d
};

// Values of the configuration record.
struct SimConfig {
    int32_t cpus = 0;
    uint64_t memSize = 0;
    uint64_t clockFreq = 0;
    int32_t diskLatency = 0;
    float cpi = 0;
    int32_t l1dBlockSize = 0;
    int32_t l1iBlockSize = 0;
};

struct CpuMode {
    uint32_t supervisor = 0;
    uint32_t bit64 = 0;
    int32_t pid = 0;
    uint32_t jit = 0;
    uint32_t jitCheck = 0;
};

// Per-CPU state. The allocator's zeroed pages stand for the initial state, so a large CPU count
// costs only the entries that records touch.
class CpuModeTable {
public:
    bool allocate(size_t count) {
        entries_.reset(static_cast<CpuMode*>(std::calloc(count, sizeof(CpuMode))));
        count_ = entries_ ? count : 0;
        return entries_ != nullptr;
    }
    void release() {
        entries_.reset();
        count_ = 0;
    }
    size_t size() const { return count_; }
    CpuMode& operator[](size_t i) {
        assert(i < count_);
        return entries_.get()[i];
    }

private:
    struct Free {
        void operator()(CpuMode* p) const { std::free(p); }
    };
    std::unique_ptr<CpuMode, Free> entries_;
    size_t count_ = 0;
};

// What a step of the reading tells main: go on to the next record, or how the run ends. Only
// main acts on an end.
enum class Next : uint8_t {
    Record,
    WriteReports,  // the stream is over (or a signal, or the simulator went away)
    Fail,          // the reason is printed: give the slot back, saying so, and end with 255
    FailQuietly,   // as Fail, the slot given back without a message
};

struct Run {
    Settings settings;
    ReportFiles files;
    eControl control;
    int reader = -1;
    SimConfig config;
    CpuModeTable cpuMode;
    uint64_t currentCycle = 0;
    uint64_t idleLow = 0;
    uint64_t idleHigh = 0;
    // The last L1I miss, until the next instruction of the monitored CPU.
    bool missPending = false;
    uint64_t missAddress = 0;
    int32_t missIndex = kLineUnset;
    Counters counters;
    InstructionProfile profile;
    JitTable jit;
};

// Writes every report and gives the reader slot back; the exit status: 0, or 255 after naming
// each report that could not be written completely. Runs once, in normal code, with the
// terminating signals blocked.
int WriteReports(Run& run);

}  // namespace simtally
