// Report senders: a bounded queue per host address and a thread that empties it.
#include "report_sender.h"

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
    std::shared_ptr<ReportSender> sender;
    bool started = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (stopped_) return;
        std::shared_ptr<ReportSender>& slot = senders_[hostIp];
        if (!slot) {
            slot = std::make_shared<ReportSender>(hostIp, clock_);
            started = true;
        }
        sender = slot;
    }
    if (!sender->enqueue(std::move(report)))
        logAt(3, "send_sigchld: report of " + what + " to " + hostIp + " dropped: " + std::to_string(kQueueLimit) +
                     " reports already waiting");
    if (started) {
        try {
            std::thread(ReportSender::run, sender).detach();
        } catch (const std::system_error& e) {
            logAt(2, std::string("send_sigchld: no sender thread for ") + hostIp + ": " + e.what());
            std::lock_guard<std::mutex> guard(mutex_);
            senders_.erase(hostIp);  // the next report tries again
        }
    }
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
    for (auto& sender : all) sender->waitEnded(deadline);
}

bool ReportSender::enqueue(GDSDatastream report) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (halted_ || queue_.size() >= ReportSenders::kQueueLimit) return false;
    queue_.push_back(std::move(report));
    changed_.notify_all();
    return true;
}

void ReportSender::halt() {
    std::lock_guard<std::mutex> guard(mutex_);
    halted_ = true;
    queue_.clear();
    // A reply wait without limit ends here: the host sees the connection go.
    if (connection_) connection_->shutdown();
    changed_.notify_all();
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

void ReportSender::run(std::shared_ptr<ReportSender> self) {
    Log log(nullptr, 1);
    log.setThreadLog();
    log.setStreamName("ReportSender");
    for (;;) {
        GDSDatastream report;
        {
            std::unique_lock<std::mutex> lock(self->mutex_);
            self->changed_.wait(lock, [&] { return self->halted_ || !self->queue_.empty(); });
            if (self->halted_) break;
            report = std::move(self->queue_.front());
            self->queue_.pop_front();
        }
        self->deliver(report);
    }
    std::lock_guard<std::mutex> guard(self->mutex_);
    self->connection_.reset();
    self->ended_ = true;
    self->changed_.notify_all();
}

bool ReportSender::connect() {
    Ptr<GDSSocketClient> made;
    try {
        made = new GDSSocketClient(hostIp_.c_str(), settingInt("hmerxd_port"));
        made->setClock(clock_);
    } catch (const GDSSocket::Error& e) {
        logAt(3, std::string("send_sigchld connect: ") + e.what());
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
