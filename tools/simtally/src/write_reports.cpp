// The end of every run that reached its reports: write them, give the slot back; status 0 (255
// when a report could not be written completely).
#include <csignal>
#include <cstring>
#include <vector>

#include "messages.h"
#include "report_files.h"
#include "reports.h"
#include "run.h"
#include "signals.h"

namespace simtally {

namespace {

// Writes one report the run asks for under a temporary name and puts it in place when complete; one
// that cannot be written completely leaves the earlier report and is added to `failures`.
template <typename Writer>
void writeReport(ReportFile& file, Writer write, std::vector<ReportFailure>& failures) {
    if (!file) return;
    if (!beginReport(file)) {
        failures.push_back({file.name, errno});
        return;
    }
    write(file.get());
    if (int error = finishReport(file)) failures.push_back({file.name, error});
}

}  // namespace

int WriteReports(Run& run) {
    blockTerminatingSignals();
    ReportFiles& files = run.files;
    std::vector<ReportFailure> failures;
    writeReport(
        files.processor, [&run](FILE* out) { writeProcessorReport(out, run); }, failures);
    writeReport(
        files.cache, [&run](FILE* out) { writeCacheReport(out, run); }, failures);
    writeReport(
        files.profile, [&run](FILE* out) { run.profile.dump(out); }, failures);
    writeReport(
        files.vectorCore, [&run](FILE* out) { writeVectorCoreReport(out, run); }, failures);
    for (const ReportFailure& failure : failures)
        say(stderr, msg::kCannotWriteReport, failure.name.c_str(), std::strerror(failure.error));

    run.cpuMode.release();
    READER_Detach(&run.control, run.reader, true);
    // The end line comes once the reports are in place, after any line about one that is not.
    sayOnBoth(msg::kTerminated, run.settings.programName.c_str());
    return failures.empty() ? kExitSuccess : kExitFailure;
}

}  // namespace simtally
