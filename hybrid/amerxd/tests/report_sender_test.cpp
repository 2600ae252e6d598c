// Report senders that end when idle, on a clock whose idle wait runs out at once: the next report
// starts a new sender, and a report queued just as a sender retires is delivered once, never lost.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gds_ids.h"
#include "gds_socket.h"
#include "merx_cmd.h"
#include "merx_properties.h"
#include "report_sender.h"

namespace amerxd {
namespace {

// Real time for the sockets (a reply is awaited as it comes), but a wait on a condition, the sender's
// idle wait, runs out at once and moves the clock on by its length.
class IdleRunsOutClock : public WaitClock {
public:
    int64_t nowMs() override { return monotonicMs() + skipped_.load(); }
    int64_t settingMs(int64_t seconds) override { return seconds * 1000; }
    int poll(pollfd* fds, nfds_t count, int timeoutMs) override { return ::poll(fds, count, timeoutMs); }
    void waitFor(std::condition_variable&, std::unique_lock<std::mutex>&, int64_t timeoutMs) override {
        skipped_ += timeoutMs;
        std::this_thread::yield();
    }
    bool kernelKeepsTime() const override { return true; }

private:
    std::atomic<int64_t> skipped_{0};
};

GDSDatastream exitReport(int aePid) {
    GDSDatastream ds;
    ds.push_back(new GDSVariable(MERXD_CMD_SIGCHLD, nullptr));
    ds.push_back(new GDSVariable(MERXD_AE_PID, std::to_string(aePid).c_str()));
    return ds;
}

// A host daemon on loopback: accepts every connection, confirms every report, counts each AE_PID and
// the connections made and closed.
class Host {
public:
    Host() : server_(new GDSSocketServer("127.0.0.1", 0)) {
        merxProperties().set("hmerxd_port", server_->localPort());
        thread_ = std::thread([this] { serve(); });
    }
    ~Host() {
        stop_ = true;
        thread_.join();
    }
    // Waits (bounded by a minute) until the condition on the counts holds.
    template <class Condition>
    bool await(Condition condition) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return condition(*this); });
    }
    std::map<std::string, int> reports;
    size_t connections = 0, closed = 0;

private:
    void serve() {
        std::vector<Ptr<GDSSocketConnection>> open;
        while (!stop_) {
            std::vector<pollfd> fds{{server_->fd(), POLLIN, 0}};
            for (const auto& c : open) fds.push_back({c->fd(), POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents) {
                Ptr<GDSSocketConnection> c;
                server_->accept(c);
                open.push_back(c);
                note([&] { ++connections; });
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                Ptr<GDSSocketConnection> c = open[i - 1];
                GDSDatastream got;
                try {
                    c->receive(got, 30);
                } catch (const GDSSocket::Error&) {
                    std::erase(open, c);
                    note([&] { ++closed; });
                    continue;
                }
                c->send(MERXCmdReply(got[0]->identifier(), 0, Ptr<GDSSocket>(), 0).datastream, true);
                note([&] { ++reports[got.find(MERXD_AE_PID)->text()]; });
            }
        }
    }
    template <class Change>
    void note(Change change) {
        std::lock_guard<std::mutex> guard(mutex_);
        change();
        changed_.notify_all();
    }

    Ptr<GDSSocketServer> server_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
};

TEST(ReportSenderIdle, AnIdleSenderEndsAndTheNextReportStartsANewOne) {
    merxProperties().setInt("merxd_receive_timeout", 15);
    Host host;
    static IdleRunsOutClock& clock = *new IdleRunsOutClock;  // outlives the threads that retire by themselves
    ReportSenders senders(clock);
    senders.send("127.0.0.1", exitReport(1), "process 1");
    // Delivered, then the sender waits its idle time (at once here), ends and closes its connection.
    ASSERT_TRUE(host.await([](Host& h) { return h.reports["1"] == 1 && h.closed == 1; }));
    senders.send("127.0.0.1", exitReport(2), "process 2");
    ASSERT_TRUE(host.await([](Host& h) { return h.reports["2"] == 1 && h.connections == 2; }));
    senders.stopAll(60000);
}

TEST(ReportSenderIdle, ReportsRacingARetiringSenderAreEachDeliveredOnce) {
    merxProperties().setInt("merxd_receive_timeout", 15);
    Host host;
    static IdleRunsOutClock& clock = *new IdleRunsOutClock;
    ReportSenders senders(clock);
    // Each sender retires as soon as its queue is empty: every report after the first races a retiring
    // sender, now before its decision, now after it.
    constexpr int kReports = 300;
    for (int i = 0; i < kReports; ++i) {
        senders.send("127.0.0.1", exitReport(i), "process " + std::to_string(i));
        if (i % 3 == 0) std::this_thread::yield();
    }
    ASSERT_TRUE(host.await([](Host& h) {
        size_t seen = 0;
        for (const auto& [pid, count] : h.reports) seen += static_cast<size_t>(count);
        return seen >= kReports && h.closed == h.connections;
    }));
    senders.stopAll(60000);
    EXPECT_EQ(host.reports.size(), static_cast<size_t>(kReports));
    for (const auto& [pid, count] : host.reports) EXPECT_EQ(count, 1) << "process " << pid;
}

}  // namespace
}  // namespace amerxd
