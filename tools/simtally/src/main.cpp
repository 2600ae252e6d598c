// simtally: follows one simulated CPU's event stream from the simulator's shared-memory
// emitter and writes time-sampled profile reports.
#include <cstring>

#include "messages.h"
#include "options.h"
#include "reader.h"
#include "record_loop.h"
#include "report_files.h"
#include "run.h"
#include "signals.h"

using namespace simtally;

namespace {

std::string baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

int main(int argc, char** argv) {
    static Run run;
    ignoreBrokenPipe();
    const char* argv0 = argc > 0 ? argv[0] : "simtally";
    run.settings.programName = baseName(argv0);
    sayOnBoth(msg::kStarted, run.settings.programName.c_str());

    int firstOperand = readOptions(argc, argv, run.settings);
    run.files = openReportFiles(run.settings);
    if (firstOperand < argc || run.settings.simulatorPid == 0) usage(argv0);
    if (!run.settings.monitoredCpuValid || run.settings.monitoredCpu < 0) {
        say(stderr, msg::kCpuNotANumber, run.settings.monitoredCpuText.c_str());
        usage(argv0);
    }

    run.control.second = waitSecondFromEnvironment();
    run.reader = READER_Attach(static_cast<uint32_t>(run.settings.simulatorPid), &run.control, 0, true);
    if (run.reader < 0) {
        say(stderr, msg::kAttachFailed);
        exitProgram(kExitFailure);
    }
    if (run.settings.cacheLines) run.counters.clearCacheLines();
    installSignalHandlers(&run.control, run.reader);

    int ready = READER_WaitForHeader(&run.control, run.reader, true);
    if (ready == kWaitFailed) exitProgram(kExitFailure);
    if (ready == kWaitWriterGone || ready == kWaitStopped) WriteReports(run);
    readRecords(run);
}
