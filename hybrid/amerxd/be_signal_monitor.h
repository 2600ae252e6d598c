// The one thread that takes the daemon's signals: terminating signals, SIGHUP, and child reaping.
#pragma once

#include <map>
#include <string>

#include "be_process.h"
#include "gds_socket.h"
#include "thread.h"

namespace amerxd {

class BESignalMonitor : public Thread {
public:
    void* run() override;

    // Reports the end of a launched program to the host daemon: 0 when confirmed, -1 (errno set) otherwise.
    int send_sigchld(const Ptr<BeProcess>& record);

private:
    void rereadConfiguration();
    void reapChildren();
    void recordEnd(pid_t pid, int status);

    // Exit reports keep one connection per host address, so one host's reports never reach another.
    std::map<std::string, Ptr<GDSSocketClient>> reportConnections_;
};

}  // namespace amerxd
