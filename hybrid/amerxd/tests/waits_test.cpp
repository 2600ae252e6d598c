// The daemon's waits in seconds through its clock: the host's reply to a report, the sender's second
// attempt, and the main loop's wait for a terminating signal, each run out at once on a test clock.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "daemon.h"
#include "fake_wait_clock.h"
#include "gds_ids.h"
#include "gds_socket.h"
#include "merx_cmd.h"
#include "merx_properties.h"
#include "report_exchange.h"
#include "report_sender.h"
#include "stop_request.h"

namespace amerxd {
namespace {

GDSDatastream exitReport(const char* aePid) {
    GDSDatastream ds;
    ds.push_back(new GDSVariable(MERXD_CMD_SIGCHLD_STATUS, "0"));
    ds.push_back(new GDSVariable(MERXD_AE_PID, aePid));
    return ds;
}

GDSDatastream replyDatastream(int rc, int err) {
    return MERXCmdReply(MERXD_CMD_SIGCHLD_STATUS, rc, Ptr<GDSSocket>(), err).datastream;
}

// The AE_PID of the report that arrived on `host`.
std::string reportedPid(GDSSocket& host) {
    GDSDatastream got;
    host.receive(got, 30);
    for (const Ptr<GDSVariable>& v : got)
        if (v->identifier() == MERXD_AE_PID) return v->text();
    return "";
}

TEST(ReportWaits, TheHostsReplyIsAwaitedForTheReceiveTimeOut) {
    struct Case {
        const char* what;
        std::vector<uint8_t> raw;  // what the host has answered before the report goes out
        bool confirmed;
        int err;
        std::vector<int64_t> waits;
    };
    auto encoded = [](const GDSDatastream& ds) {
        Ptr<GDSSocketClient> a;
        Ptr<GDSSocketConnection> b;
        GDSSocketPair(a, b);
        a->send(ds, true);
        std::vector<uint8_t> bytes(4096);
        ssize_t n = ::read(b->fd(), bytes.data(), bytes.size());
        bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return bytes;
    };
    std::vector<uint8_t> confirmed = encoded(replyDatastream(0, 0));
    std::vector<uint8_t> refused = encoded(replyDatastream(-1, EACCES));
    const Case cases[] = {
        {"the host says nothing", {}, false, ETIMEDOUT, {12000}},
        {"the host stalls inside its reply", {confirmed.begin(), confirmed.begin() + 9}, false, ETIME, {12000}},
        {"the host confirms", confirmed, true, 0, {}},
        {"the host refuses", refused, false, EACCES, {}},
    };
    merxProperties().setInt("merxd_receive_timeout", 12);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ptr<GDSSocketClient> daemonSide;
        Ptr<GDSSocketConnection> hostSide;
        GDSSocketPair(daemonSide, hostSide);
        FakeWaitClock clock;
        daemonSide->setClock(clock);
        if (!c.raw.empty()) {
            ASSERT_EQ(::write(hostSide->fd(), c.raw.data(), c.raw.size()), static_cast<ssize_t>(c.raw.size()));
        }
        int err = -1;
        EXPECT_EQ(exchangeReport(*daemonSide, exitReport("7"), err), c.confirmed);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(clock.waits(), c.waits);
        EXPECT_EQ(reportedPid(*hostSide), "7");  // the report went out whatever came back
    }
}

TEST(ReportWaits, ASilentHostGetsTwoAttemptsEachBoundedByTheReceiveTimeOut) {
    // Outlives the sender's thread, which may still be ending when this test is over.
    static FakeWaitClock& clock = *new FakeWaitClock;
    size_t earlier = clock.waits().size();  // from an earlier repeat of this test
    auto newWaits = [&] {
        std::vector<int64_t> all = clock.waits();
        return std::vector<int64_t>(all.begin() + static_cast<std::ptrdiff_t>(earlier), all.end());
    };
    Ptr<GDSSocketServer> host = new GDSSocketServer("127.0.0.1", 0);
    merxProperties().setInt("merxd_receive_timeout", 15);
    merxProperties().set("hmerxd_port", host->localPort());
    ReportSenders senders(clock);
    senders.send("127.0.0.1", exitReport("41"), "process 41");
    // Each attempt is a new connection with the report; the host never answers, and keeps each
    // connection open, so that only the wait for the reply can end an attempt.
    std::vector<Ptr<GDSSocketConnection>> held(2);
    for (Ptr<GDSSocketConnection>& connection : held) {
        ASSERT_TRUE(host->waitReadable(60));
        host->accept(connection);
        EXPECT_EQ(reportedPid(*connection), "41");
    }
    EXPECT_TRUE(clock.awaitWaits(earlier + 2));
    std::vector<int64_t> waits = newWaits();
    ASSERT_GE(waits.size(), 2u);
    EXPECT_EQ(std::vector<int64_t>(waits.begin(), waits.begin() + 2), (std::vector<int64_t>{15000, 15000}));
    // After them at most the sender's wait for more work, at whose end it retires.
    for (size_t i = 2; i < waits.size(); ++i) EXPECT_EQ(waits[i], ReportSenders::kIdleSeconds * 1000) << i;
    // The next report comes on a third connection: the first was given up after its second attempt.
    senders.send("127.0.0.1", exitReport("42"), "process 42");
    ASSERT_TRUE(host->waitReadable(60));
    Ptr<GDSSocketConnection> third;
    host->accept(third);
    EXPECT_EQ(reportedPid(*third), "42");
    senders.stopAll(60000);
}

TEST(StopWait, RunsOutOnTheClockAndASignalEndsItAtOnce) {
    struct Case {
        const char* what;
        int raised;  // 0: none
        int64_t boundMs;
        int expected;
        std::vector<int64_t> waits;
    } cases[] = {
        {"nothing raised", 0, 5000, 0, {5000}},
        {"raised before the wait", 15, 5000, 15, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeWaitClock clock;
        StopRequest stop(clock);
        if (c.raised != 0) stop.raise(c.raised);
        EXPECT_EQ(stop.waitFor(c.boundMs), c.expected);
        EXPECT_EQ(clock.waits(), c.waits);
    }
}

TEST(StopWait, TheMainLoopLooksForTheSettingEveryFiveSeconds) {
    FakeWaitClock clock;
    Daemon daemon(StartOptions(), clock);
    merxProperties().setInt("terminate_signal", 0);
    std::thread setter([&] {
        clock.awaitWaits(3);
        merxProperties().setInt("terminate_signal", 3);
    });
    EXPECT_EQ(daemon.waitForTerminatingSignal(), 3);
    setter.join();
    merxProperties().setInt("terminate_signal", 0);
    std::vector<int64_t> waits = clock.waits();
    EXPECT_GE(waits.size(), 3u);
    for (int64_t wait : waits) EXPECT_EQ(wait, 5000);
}

TEST(StopWait, ASignalWakesAWaitOnTheSystemClockAtOnce) {
    StopRequest stop;
    int got = 0;
    std::thread waiter([&] { got = stop.waitFor(int64_t{24} * 3600 * 1000); });
    stop.raise(2);
    waiter.join();  // returns only because it was woken: the bound is a day
    EXPECT_EQ(got, 2);
}

}  // namespace
}  // namespace amerxd
