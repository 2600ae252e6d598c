// Start-up, the wait for a terminating signal and the shutdown of amerxd, one step per operation.
#pragma once

#include "gds_wire.h"
#include "options.h"
#include "report_sender.h"
#include "stop_request.h"

class Log;

namespace amerxd {

class BESignalMonitor;
class BESocketMonitor;

class Daemon {
public:
    // `clock` measures the daemon's waits in seconds (the system's, unless a test gives another).
    explicit Daemon(StartOptions options, WaitClock& clock = systemClock())
        : options_(std::move(options)), clock_(clock), stop_(clock), reports_(clock) {}

    bool openLog();               // the log file becomes descriptors 1 and 2 as well
    bool detach();                // daemon mode only
    void startLogging();          // the main thread's log and the start-up banner
    bool readConfiguration();     // command-line settings, then the configuration file
    void raiseDescriptorLimit();  // every connection needs one: the soft limit goes up to the hard one
    void blockSignals();          // before any thread: signals reach only the signal thread
    void startSignalThread();
    bool openListeningSocket();  // before anything that could harm a daemon already running
    void writePidFile();
    bool resetWorkingDirectories();
    void startAcceptThread();
    int waitForTerminatingSignal();
    void shutdown(int signal);

private:
    void releaseProcessRecords();  // every record gives its working directory back
    StartOptions options_;
    WaitClock& clock_;
    StopRequest stop_;
    ReportSenders reports_;
    // All datastreams being received at once share it ("amerxd_receive_memory_mb", default 512).
    GDSReceiveBudget receiveBudget_{512u << 20};
    int logFd_ = -1;
    int port_ = 0;
    Log* mainLog_ = nullptr;
    BESignalMonitor* signalThread_ = nullptr;
    BESocketMonitor* acceptThread_ = nullptr;
};

}  // namespace amerxd
