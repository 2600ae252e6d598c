// First records, configuration and the per-record dispatch.
#include "record_loop.h"

#include <cstring>

#include "dispatch.h"
#include "messages.h"
#include "record.h"

namespace simtally {

namespace {

// Copies the record the reader is at: the writer may reuse the slot once we move on, and every
// field is decoded from this copy only.
bool nextRecord(Run& run, RecordBytes& copy) {
    if (READER_Advance(&run.control, run.reader) != Advance::Moved) return false;
    std::memcpy(copy.data(), READER_CurrentRecord(&run.control, run.reader), copy.size());
    return true;
}

bool monitoredCpuUsable(const Run& run) {
    return run.settings.monitoredCpuValid && run.settings.monitoredCpu >= 0 &&
           run.settings.monitoredCpu < run.config.cpus;
}

// Counting for a CPU the simulator does not have would end in empty reports that look like a
// quiet CPU.
[[noreturn]] void refuseMonitoredCpu(Run& run) {
    say(stderr, msg::kCpuOutsideConfig, run.settings.monitoredCpu, run.config.cpus);
    READER_Detach(&run.control, run.reader, true);
    exitProgram(kExitFailure);
}

void takeConfiguration(Run& run, const RecordReader& record) {
    SimConfig& config = run.config;
    config.cpus = record.i32(24);
    config.memSize = record.u64(32);
    config.clockFreq = record.u64(40);
    config.diskLatency = record.i32(48);
    config.cpi = record.f32(52);
    config.l1dBlockSize = record.i32(56);
    config.l1iBlockSize = record.i32(60);

    if (config.cpus > 0 && !monitoredCpuUsable(run)) refuseMonitoredCpu(run);
    // A CPU count of 0 or less leaves nothing to count into.
    bool allocated =
        config.cpus > 0 && monitoredCpuUsable(run) && run.cpuMode.allocate(static_cast<size_t>(config.cpus));
    if (!allocated) {
        sayOnBoth(msg::kCpuModeAllocFailed, config.cpus);
        WriteReports(run);
    }
    run.counters.clearSamples();
    say(stdout, msg::kMonitoring, static_cast<int>(run.settings.monitoredCpu));
    std::fflush(stdout);
}

void readFirstRecords(Run& run, RecordBytes& copy) {
    for (;;) {
        if (!nextRecord(run, copy)) WriteReports(run);
        RecordReader record(copy);
        if (record.tag() == tag::kHeader) continue;
        if (record.tag() == tag::kConfig) {
            takeConfiguration(run, record);
            return;
        }
        say(stderr, msg::kBadFirstRecord, record.tag(), record.tag());
        WriteReports(run);
    }
}

}  // namespace

void readRecords(Run& run) {
    RecordBytes copy{};
    readFirstRecords(run, copy);
    for (;;) {
        if (!nextRecord(run, copy)) WriteReports(run);
        RecordReader record(copy);
        if (record.cpu() != run.settings.monitoredCpu && record.cpu() != tag::kAllCpus) continue;
        // Only an instruction moves the current cycle, so only an instruction can move the
        // sample: every other record counts in the sample already chosen.
        if (record.tag() == tag::kInst) {
            run.currentCycle = record.value16();
            run.counters.selectSample(run.currentCycle);
        }
        dispatchRecord(run, record);
    }
}

}  // namespace simtally
