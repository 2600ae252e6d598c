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
#include "support/standard_descriptors.h"

using namespace simtally;

namespace {

std::string baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Options, report files, operands: everything that can be refused before attaching. The exit
// status when the run cannot start, or 0.
int prepare(Run& run, int argc, char** argv, const char* argv0) {
    int firstOperand = readOptions(argc, argv, run.settings);
    if (firstOperand < 0) {
        printUsage(argv0);
        return kExitUsage;
    }
    if (!openReportFiles(run.settings, run.files)) return kExitFailure;
    if (firstOperand < argc || run.settings.simulatorPid == 0) {
        printUsage(argv0);
        return kExitUsage;
    }
    if (!run.settings.monitoredCpuValid || run.settings.monitoredCpu < 0) {
        say(stderr, msg::kCpuNotANumber, run.settings.monitoredCpuText.c_str());
        printUsage(argv0);
        return kExitUsage;
    }
    return kExitSuccess;
}

// Attaches and waits for the stream, then reads it to its end.
Next follow(Run& run) {
    int ready = READER_WaitForHeader(&run.control, run.reader, true);
    if (ready == kWaitFailed) return Next::Fail;
    if (ready == kWaitWriterGone || ready == kWaitStopped) return Next::WriteReports;
    return readRecords(run);
}

}  // namespace

// The only place that decides how the program ends: every failure deeper in comes back here as
// a value, and the reader slot is given back before the exit.
int main(int argc, char** argv) {
    norda::openClosedStandardDescriptors();
    // Static: the signal handlers reach the reader context until the process is gone.
    static Run run;
    ignoreBrokenPipe();
    const char* argv0 = argc > 0 ? argv[0] : "simtally";
    run.settings.programName = baseName(argv0);
    sayOnBoth(msg::kStarted, run.settings.programName.c_str());
    if (int refused = prepare(run, argc, argv, argv0)) return refused;

    run.control.second = waitSecondFromEnvironment();
    run.reader = READER_Attach(static_cast<uint32_t>(run.settings.simulatorPid), &run.control, 0, true);
    if (run.reader < 0) {
        say(stderr, msg::kAttachFailed);
        return kExitFailure;
    }
    if (run.settings.cacheLines) run.counters.clearCacheLines();
    installSignalHandlers(&run.control, run.reader);

    switch (follow(run)) {
    case Next::WriteReports: return WriteReports(run);
    case Next::Fail: READER_Detach(&run.control, run.reader, true); break;
    case Next::FailQuietly: READER_Detach(&run.control, run.reader, false); break;
    case Next::Record: break;  // readRecords ends only with one of the others
    }
    return kExitFailure;
}
