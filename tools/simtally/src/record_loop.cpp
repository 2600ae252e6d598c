// First records, configuration and the per-record dispatch.
#include "record_loop.h"

#include <cstring>

#include "dispatch.h"
#include "messages.h"
#include "record.h"

namespace simtally {

namespace {

// How the end of the record stream ends the run.
Next endOf(Advance advanced) { return advanced == Advance::NoActiveSlot ? Next::FailQuietly : Next::WriteReports; }

// Copies the record the reader is at: the writer may reuse the slot once we move on, and every
// field is decoded from this copy only.
Advance nextRecord(Run& run, RecordBytes& copy) {
    Advance advanced = READER_Advance(&run.control, run.reader);
    if (advanced == Advance::Moved)
        std::memcpy(copy.data(), READER_CurrentRecord(&run.control, run.reader), copy.size());
    return advanced;
}

bool monitoredCpuUsable(const Run& run) {
    return run.settings.monitoredCpuValid && run.settings.monitoredCpu >= 0 &&
           run.settings.monitoredCpu < run.config.cpus;
}

Next takeConfiguration(Run& run, const RecordReader& record) {
    SimConfig& config = run.config;
    config.cpus = record.i32(24);
    config.memSize = record.u64(32);
    config.clockFreq = record.u64(40);
    config.diskLatency = record.i32(48);
    config.cpi = record.f32(52);
    config.l1dBlockSize = record.i32(56);
    config.l1iBlockSize = record.i32(60);

    // Counting for a CPU the simulator does not have would end in empty reports that look like
    // a quiet CPU.
    if (config.cpus > 0 && !monitoredCpuUsable(run)) {
        say(stderr, msg::kCpuOutsideConfig, run.settings.monitoredCpu, config.cpus);
        return Next::Fail;
    }
    // A CPU count of 0 or less leaves nothing to count into.
    if (config.cpus <= 0 || !run.cpuMode.allocate(static_cast<size_t>(config.cpus))) {
        sayOnBoth(msg::kCpuModeAllocFailed, config.cpus);
        return Next::WriteReports;
    }
    run.counters.clearSamples();
    say(stdout, msg::kMonitoring, static_cast<int>(run.settings.monitoredCpu));
    std::fflush(stdout);
    return Next::Record;
}

Next readFirstRecords(Run& run, RecordBytes& copy) {
    for (;;) {
        Advance advanced = nextRecord(run, copy);
        if (advanced != Advance::Moved) return endOf(advanced);
        RecordReader record(copy);
        if (record.tag() == tag::kHeader) continue;
        if (record.tag() == tag::kConfig) return takeConfiguration(run, record);
        say(stderr, msg::kBadFirstRecord, record.tag(), record.tag());
        return Next::WriteReports;
    }
}

}  // namespace

Next readRecords(Run& run) {
    RecordBytes copy{};
    Next next = readFirstRecords(run, copy);
    while (next == Next::Record) {
        Advance advanced = nextRecord(run, copy);
        if (advanced != Advance::Moved) return endOf(advanced);
        RecordReader record(copy);
        if (record.cpu() != run.settings.monitoredCpu && record.cpu() != tag::kAllCpus) continue;
        // Only an instruction moves the current cycle, so only an instruction can move the
        // sample: every other record counts in the sample already chosen.
        if (record.tag() == tag::kInst) {
            run.currentCycle = record.value16();
            run.counters.selectSample(run.currentCycle);
        }
        next = dispatchRecord(run, record);
    }
    return next;
}

}  // namespace simtally
