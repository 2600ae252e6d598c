// The end of every run that reached its reports: write them, give the slot back, exit 0.
#include <csignal>

#include "messages.h"
#include "reports.h"
#include "run.h"
#include "signals.h"

namespace simtally {

void WriteReports(Run& run) {
    blockTerminatingSignals();
    ReportFiles& files = run.files;
    if (files.processor) writeProcessorReport(files.processor.get(), run);
    if (files.cache) writeCacheReport(files.cache.get(), run);
    if (files.profile) run.profile.dump(files.profile.get());
    if (files.vectorCore) writeVectorCoreReport(files.vectorCore.get(), run);
    files = ReportFiles{};

    run.cpuMode.release();
    READER_Detach(&run.control, run.reader, true);
    sayOnBoth(msg::kTerminated, run.settings.programName.c_str());
    exitProgram(kExitSuccess);
}

}  // namespace simtally
