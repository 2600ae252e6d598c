// Exit reports leave the signal thread through a queue: one sender thread per host address delivers
// them in order on a connection it keeps, so that reaping and shutdown never wait on a host. A sender
// that has had nothing to send for a while ends, giving back its thread and descriptors; the next
// report for that address starts a new one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "gds_socket.h"
#include "support/owned_fd.h"
#include "wait_time.h"

namespace amerxd {

class ReportSender;

// The senders of the daemon, made on the first report to each address.
class ReportSenders {
public:
    // Reports waiting for one address beyond which new ones are dropped with a log line.
    static constexpr size_t kQueueLimit = 1024;
    // Seconds (of the clock) after its last report at which a sender with nothing queued ends.
    static constexpr int kIdleSeconds = 10;

    // `clock` measures the reply waits and the bound of stopAll.
    explicit ReportSenders(WaitClock& clock = systemClock()) : clock_(clock) {}
    ReportSenders(const ReportSenders&) = delete;
    ReportSenders& operator=(const ReportSenders&) = delete;
    ~ReportSenders();

    // Never waits on the network. `what` names the report in a drop line.
    void send(const std::string& hostIp, GDSDatastream report, const std::string& what);
    // Ends every sender: queued reports are dropped with a log line, a connect or a wait on a host is
    // cut off, and each thread is joined. Waits at most `boundMs` for them; a thread that has not
    // ended by then (none should: every wait of theirs is woken) is logged and left to the process.
    void stopAll(int boundMs);

    // Called by an idle sender with its own mutex not held: true when it is to end now, having left
    // the map under the map's lock, so that a report queued meanwhile either came before (and the
    // sender goes on) or finds the address without a sender (and starts a new one).
    bool retire(const std::shared_ptr<ReportSender>& sender);

private:
    WaitClock& clock_;
    std::mutex mutex_;  // taken before any sender's
    std::map<std::string, std::shared_ptr<ReportSender>> senders_;
    bool stopped_ = false;
};

class ReportSender {
public:
    ReportSender(std::string hostIp, WaitClock& clock, ReportSenders& owner);

    // False when the queue is full or the sender stopped; the report is then dropped.
    bool enqueue(GDSDatastream report, std::string what);
    // Starts the thread that runs `run` for this sender, joined by `finish` unless it retires (then it
    // is detached and ends by itself). Throws std::system_error when no thread can be made.
    static void start(const std::shared_ptr<ReportSender>& self);
    void halt();
    // Waits until the thread has ended, at most until the monotonic deadline; true when it has.
    bool waitEnded(int64_t deadlineMs);
    // Joins the thread once it has ended by the deadline; else logs and lets it go.
    void finish(int64_t deadlineMs);
    // The thread's body; `self` keeps the sender alive while it runs.
    static void run(const std::shared_ptr<ReportSender>& self);

private:
    // Up to two attempts, each a connection (made when there is none), the report and its reply.
    bool deliver(const GDSDatastream& report);
    bool connect();
    bool isHalted();
    void logDropped(const std::string& what) const;
    // Waits with the lock held for a report, a halt or the end of the idle time; false when idle.
    bool awaitWork(std::unique_lock<std::mutex>& lock);

    struct Queued {
        GDSDatastream report;
        std::string what;  // names the report in a drop line
    };

    std::string hostIp_;
    // Readable once halted: ends a connect in progress.
    norda::UniqueFd wake_;
    WaitClock& clock_;
    ReportSenders& owner_;  // used by the thread only until it has retired
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Queued> queue_;
    std::thread thread_;
    Ptr<GDSSocketClient> connection_;  // replaced under mutex_, so that halt can cut its wait off
    bool halted_ = false;
    bool ended_ = false;

    friend class ReportSenders;
};

}  // namespace amerxd
