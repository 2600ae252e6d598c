// Report senders: a bounded queue per host address and a thread that empties it.
#include "report_sender.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "framework.h"
#include "log.h"
#include "report_exchange.h"
#include "wait_time.h"

namespace amerxd {

ReportSenders::~ReportSenders() { stopAll(0); }

void ReportSenders::send(const std::string& hostIp, GDSDatastream report, const std::string& what) {
    bool queued = false;
    std::string noThread;
    {
        // Queued under the map's lock: a sender cannot retire between being found and taking the report.
        std::lock_guard<std::mutex> guard(mutex_);
        if (stopped_) return;
        auto found = senders_.find(hostIp);
        if (found == senders_.end()) {
            auto sender = std::make_shared<ReportSender>(hostIp, clock_, *this);
            try {
                ReportSender::start(sender);
                found = senders_.emplace(hostIp, sender).first;
            } catch (const std::system_error& e) {
                noThread = e.what();  // the next report tries again
            }
        }
        if (noThread.empty()) queued = found->second->enqueue(std::move(report), what);
    }
    if (!noThread.empty())
        logAt(2, "send_sigchld: no sender thread for " + hostIp + ", report of " + what + " dropped: " + noThread);
    else if (!queued)
        logAt(3, "send_sigchld: report of " + what + " to " + hostIp + " dropped: " + std::to_string(kQueueLimit) +
                     " reports already waiting");
}

bool ReportSenders::retire(const std::shared_ptr<ReportSender>& sender) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = senders_.find(sender->hostIp_);
    // Not listed: stopAll has taken it and will join it.
    if (found == senders_.end() || found->second != sender) return false;
    std::lock_guard<std::mutex> senderGuard(sender->mutex_);
    if (sender->halted_ || !sender->queue_.empty()) return false;
    senders_.erase(found);
    // Nobody will join it: it ends by itself, touching nothing but its own sender.
    sender->thread_.detach();
    return true;
}

void ReportSenders::stopAll(int boundMs) {
    std::vector<std::shared_ptr<ReportSender>> all;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopped_ = true;
        for (auto& entry : senders_) all.push_back(entry.second);
        senders_.clear();
    }
    for (auto& sender : all) sender->halt();
    int64_t deadline = clock_.nowMs() + boundMs;
    for (auto& sender : all) sender->finish(deadline);
}

ReportSender::ReportSender(std::string hostIp, WaitClock& clock, ReportSenders& owner)
    : hostIp_(std::move(hostIp)), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), clock_(clock), owner_(owner) {}

bool ReportSender::enqueue(GDSDatastream report, std::string what) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (halted_ || queue_.size() >= ReportSenders::kQueueLimit) return false;
    queue_.push_back(Queued{std::move(report), std::move(what)});
    changed_.notify_all();
    return true;
}

void ReportSender::start(const std::shared_ptr<ReportSender>& self) {
    // Made under the sender's lock, which the thread takes first: it never sees thread_ unset.
    std::lock_guard<std::mutex> guard(self->mutex_);
    self->thread_ = std::thread(ReportSender::run, self);
}

void ReportSender::halt() {
    std::lock_guard<std::mutex> guard(mutex_);
    halted_ = true;
    for (const Queued& queued : queue_) logDropped(queued.what);
    queue_.clear();
    // A connect in progress ends on the wake-up; a reply wait without limit ends on the shutdown,
    // and the host sees the connection go.
    uint64_t one = 1;
    if (wake_ && write(wake_.get(), &one, sizeof one) < 0) {
        // Cannot fail short of a counter at its maximum, which one write per sender never reaches.
    }
    if (connection_) connection_->shutdown();
    changed_.notify_all();
}

void ReportSender::finish(int64_t deadlineMs) {
    bool ended = waitEnded(deadlineMs);
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        thread = std::move(thread_);
    }
    if (!thread.joinable()) return;
    if (ended) {
        thread.join();
        return;
    }
    logAt(3, "send_sigchld: sender for " + hostIp_ + " did not end; left to end with the process");
    thread.detach();
}

void ReportSender::logDropped(const std::string& what) const {
    logAt(3, "send_sigchld: report of " + what + " to " + hostIp_ + " dropped: the daemon is ending");
}

bool ReportSender::waitEnded(int64_t deadlineMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ended_) {
        int64_t left = deadlineMs - clock_.nowMs();
        if (left <= 0) return false;
        clock_.waitFor(changed_, lock, left);
    }
    return true;
}

bool ReportSender::awaitWork(std::unique_lock<std::mutex>& lock) {
    int64_t idleEnd = clock_.nowMs() + clock_.settingMs(ReportSenders::kIdleSeconds);
    while (!halted_ && queue_.empty()) {
        int64_t left = idleEnd - clock_.nowMs();
        if (left <= 0) return false;
        clock_.waitFor(changed_, lock, left);
    }
    return true;
}

void ReportSender::run(const std::shared_ptr<ReportSender>& self) {
    Log log(nullptr, 1);
    log.setThreadLog();
    log.setStreamName("ReportSender");
    for (;;) {
        Queued next;
        {
            std::unique_lock<std::mutex> lock(self->mutex_);
            if (!self->awaitWork(lock)) {
                lock.unlock();
                if (self->owner_.retire(self)) break;
                continue;  // a report or a halt came meanwhile
            }
            if (self->halted_) break;
            next = std::move(self->queue_.front());
            self->queue_.pop_front();
        }
        if (!self->deliver(next.report) && self->isHalted()) self->logDropped(next.what);
    }
    std::lock_guard<std::mutex> guard(self->mutex_);
    self->connection_.reset();
    self->ended_ = true;
    self->changed_.notify_all();
}

bool ReportSender::isHalted() {
    std::lock_guard<std::mutex> guard(mutex_);
    return halted_;
}

bool ReportSender::connect() {
    Ptr<GDSSocketClient> made;
    // A host whose connects hang holds this thread no longer than a reply may take, and never past a
    // halt. The handshake is timed by the system's clock: a test's clock would run it out at once,
    // before even a loopback handshake is through.
    int timeout = settingInt("merxd_receive_timeout");
    try {
        made = new GDSSocketClient(hostIp_.c_str(), settingInt("hmerxd_port"),
                                   timeout > 0 ? systemClock().settingMs(timeout) : -1, wake_.get());
        made->setClock(clock_);
    } catch (const GDSSocket::Error& e) {
        if (e.errnum != ECANCELED) logAt(3, std::string("send_sigchld connect: ") + e.what());
        return false;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (halted_) return false;
    connection_ = made;
    return true;
}

bool ReportSender::deliver(const GDSDatastream& report) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        Ptr<GDSSocketClient> connection;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (halted_) return false;
            if (connection_ && closedByHost(*connection_)) connection_.reset();
            connection = connection_;
        }
        if (!connection) {
            if (!connect()) continue;
            std::lock_guard<std::mutex> guard(mutex_);
            connection = connection_;
        }
        int err = 0;
        if (exchangeReport(*connection, report, err)) return true;
        logAt(3, "exec: send_sigchld failed, errcode=" + std::to_string(err));
        std::lock_guard<std::mutex> guard(mutex_);
        connection_.reset();
    }
    return false;
}

}  // namespace amerxd
