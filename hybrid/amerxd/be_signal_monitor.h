// The one thread that takes the daemon's signals: terminating signals, SIGHUP, and child reaping.
#pragma once

#include "be_process.h"
#include "report_sender.h"
#include "stop_request.h"
#include "thread.h"

namespace amerxd {

class BESignalMonitor : public Thread {
public:
    // Terminating signals are raised on `stop`; exit reports are handed to `reports`. Both outlive
    // the thread.
    BESignalMonitor(StopRequest& stop, ReportSenders& reports) : stop_(stop), reports_(reports) {}
    void* run() override;

private:
    void rereadConfiguration();
    void reapChildren();
    void recordEnd(pid_t pid, int status);
    // Queues the exit report; its sender delivers it (never this thread, which must not wait on a host).
    void send_sigchld(const Ptr<BeProcess>& record);

    StopRequest& stop_;
    ReportSenders& reports_;
};

}  // namespace amerxd
