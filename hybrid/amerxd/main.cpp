// amerxd: the accelerator-side daemon that launches and controls programs for its host peer.
#include <cstdio>

#include "daemon.h"
#include "options.h"
#include "support/standard_descriptors.h"

// Threads inherit the signal mask of the thread that creates them, so blockSignals comes before
// startSignalThread and startAcceptThread.
int main(int argc, char** argv) {
    norda::openClosedStandardDescriptors();
    amerxd::StartOptions options;
    // A bad command line and --help both come back as Usage, so either one prints the usage text
    // and ends with status 1 before a Daemon exists.
    if (amerxd::readOptions(argc, argv, options, stderr) != amerxd::OptionsOutcome::Run) {
        amerxd::printUsage(stderr);
        return 1;
    }
    amerxd::Daemon daemon(options);
    if (!daemon.openLog() || !daemon.detach()) return 1;
    daemon.startLogging();
    if (!daemon.readConfiguration()) return 1;
    daemon.raiseDescriptorLimit();
    daemon.blockSignals();
    daemon.startSignalThread();
    if (!daemon.openListeningSocket()) return 1;
    daemon.writePidFile();
    if (!daemon.resetWorkingDirectories()) return 1;
    daemon.startAcceptThread();
    int signal = daemon.waitForTerminatingSignal();
    daemon.shutdown(signal);
    return 0;
}
