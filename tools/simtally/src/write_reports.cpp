// The end of every run that reached its reports: write them, give the slot back; status 0 (255
// when a report could not be written completely).
#include <csignal>
#include <cstring>

#include "messages.h"
#include "report_files.h"
#include "reports.h"
#include "run.h"
#include "signals.h"

namespace simtally {

int WriteReports(Run& run) {
    blockTerminatingSignals();
    ReportFiles& files = run.files;
    emptyReportFiles(files);
    if (files.processor) writeProcessorReport(files.processor.get(), run);
    if (files.cache) writeCacheReport(files.cache.get(), run);
    if (files.profile) run.profile.dump(files.profile.get());
    if (files.vectorCore) writeVectorCoreReport(files.vectorCore.get(), run);
    std::vector<ReportFailure> failures = closeReportFiles(files);

    run.cpuMode.release();
    READER_Detach(&run.control, run.reader, true);
    sayOnBoth(msg::kTerminated, run.settings.programName.c_str());
    for (const ReportFailure& failure : failures)
        say(stderr, msg::kCannotWriteReport, failure.name.c_str(), std::strerror(failure.error));
    return failures.empty() ? kExitSuccess : kExitFailure;
}

}  // namespace simtally
