// Accept thread, connection servers and their list over loopback: serving, reaping, refusal, bounded stop.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>
#include <thread>

#include "fake_wait_clock.h"
#include "gds_socket.h"
#include "gds_socket_monitor.h"
#include "merx_properties.h"

namespace {

using Clock = std::chrono::steady_clock;

// Answers every datastream with the same datastream.
class EchoServer : public GDSSocketConnectionServer {
public:
    using GDSSocketConnectionServer::GDSSocketConnectionServer;
    void serve() override {
        GDSDatastream ds;
        for (;;) {
            ds.clear();
            if (!receiveDatastream(ds)) return;
            _connection->send(ds, true);
        }
    }
};

class EchoMonitor : public GDSSocketMonitor {
public:
    using GDSSocketMonitor::GDSSocketMonitor;
    bool refuseAll = false;
    Ptr<GDSSocketConnectionServer> createConnectionServer(const Ptr<GDSSocketConnection>& c,
                                                          const Ptr<GDSSocketConnectionServerList>& l) override {
        std::lock_guard<std::mutex> guard(mutex);
        accepted.push_back(c);
        return Ptr<GDSSocketConnectionServer>(new EchoServer(c, l));
    }
    // Whether every accepted connection's servers have read all that came on it.
    bool allRead() {
        std::lock_guard<std::mutex> guard(mutex);
        for (const Ptr<GDSSocketConnection>& c : accepted) {
            int pending = 0;
            if (ioctl(c->fd(), FIONREAD, &pending) != 0 || pending != 0) return false;
        }
        return true;
    }
    std::mutex mutex;
    std::vector<Ptr<GDSSocketConnection>> accepted;
    bool admit(const Ptr<GDSSocketConnection>&) override { return !refuseAll; }
};

template <class Pred>
bool eventually(Pred pred, int seconds) {
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

class HybridMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        merxProperties().set("merxd_receive_timeout", "15");
        server = new GDSSocketServer("127.0.0.1", 0);
        port = std::atoi(server->localPort().c_str());
        list = new GDSSocketConnectionServerList();
        monitor = new EchoMonitor(list, server);
    }
    void TearDown() override {
        if (monitor != nullptr) stopMonitor();
    }
    void stopMonitor() {
        server->shutdown();
        monitor->stop(Thread::JOIN);
        delete monitor;
        monitor = nullptr;
    }

    Ptr<GDSSocketServer> server;
    Ptr<GDSSocketConnectionServerList> list;
    EchoMonitor* monitor = nullptr;
    int port = 0;
};

GDSDatastream sample() {
    GDSDatastream ds;
    ds.push_back(Ptr<GDSVariable>(new GDSVariable(0x1800, "x")));
    ds.push_back(Ptr<GDSVariable>(new GDSVariable(0x0009, "0.08")));
    return ds;
}

TEST_F(HybridMonitor, ServesAndReapsConnections) {
    monitor->start();
    {
        Ptr<GDSSocketClient> a = new GDSSocketClient("127.0.0.1", port);
        Ptr<GDSSocketClient> b = new GDSSocketClient("127.0.0.1", port);
        for (const Ptr<GDSSocketClient>& c : {a, b}) {
            c->send(sample(), true);
            GDSDatastream back;
            c->receive(back, 10);
            ASSERT_EQ(back.size(), 2u);
            EXPECT_STREQ(back[1]->text(), "0.08");
        }
        EXPECT_TRUE(eventually([&] { return list->size() == 2; }, 10));
    }
    // Both peers have gone: their servers end and the next passes of the accept loop drop them.
    EXPECT_TRUE(eventually([&] { return list->size() == 0; }, 15));
}

TEST_F(HybridMonitor, StopIsBoundedByAStalledPeer) {
    monitor->start();
    Ptr<GDSSocketClient> idle = new GDSSocketClient("127.0.0.1", port);
    Ptr<GDSSocketClient> stalled = new GDSSocketClient("127.0.0.1", port);
    // A header that promises 100 bytes, then only a few of them: the server waits inside the datastream.
    const unsigned char header[] = {0x80, 0, 0, 100, 0x18, 0, 0, 0, 'a', 'b', 'c'};
    ASSERT_EQ(::send(stalled->fd(), header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
    ASSERT_TRUE(eventually([&] { return list->size() == 2; }, 10));
    // The stalled server has taken in what came and waits inside the datastream.
    ASSERT_TRUE(eventually([&] { return monitor->allRead(); }, 10));
    auto start = Clock::now();
    stopMonitor();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
    EXPECT_EQ(list->size(), 0u);
    EXPECT_FALSE(list->add(Ptr<GDSSocketConnectionServer>(new EchoServer(Ptr<GDSSocketConnection>(), list))));
}

TEST_F(HybridMonitor, RefusedConnectionsAreClosedUnread) {
    monitor->refuseAll = true;
    monitor->start();
    Ptr<GDSSocketClient> c = new GDSSocketClient("127.0.0.1", port);
    c->send(sample(), true);
    GDSDatastream back;
    try {
        c->receive(back, 10);
        FAIL() << "a refused connection was answered";
    } catch (const GDSSocket::Error& e) {
        EXPECT_TRUE(e.errnum == 29 || e.errnum == 104) << e.errnum;
    }
    EXPECT_EQ(list->size(), 0u);
}

// A connection server on one end of a local pair, not started, its connection on a test clock.
struct ServerOnATestClock {
    explicit ServerOnATestClock(int firstRequestTimeout) {
        Ptr<GDSSocketConnection> connection;
        GDSSocketPair(peer, connection);
        connection->setClock(clock);
        server = new EchoServer(connection, Ptr<GDSSocketConnectionServerList>());
        server->setFirstRequestTimeout(firstRequestTimeout);
    }
    FakeWaitClock clock;  // first: it outlives the connection that waits on it
    Ptr<GDSSocketClient> peer;
    Ptr<EchoServer> server;
};

// The first-request limit on the connection's clock: the limit, or the receive time-outs that reach
// past it, run out at once, and the connection is closed then.
TEST(HybridMonitorClock, NoFirstRequestClosesTheConnectionAtItsLimit) {
    struct Case {
        const char* what;
        int receiveTimeout, firstRequestTimeout;
        std::vector<int64_t> waits;
    } cases[] = {
        {"the limit within the receive time-out", 15, 3, {3000}},
        {"the limit when receives have no time-out", 0, 4, {4000}},
        {"the receive time-outs until the limit has passed", 2, 7, {2000, 2000, 2000, 2000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        merxProperties().setInt("merxd_receive_timeout", c.receiveTimeout);
        ServerOnATestClock local(c.firstRequestTimeout);
        GDSDatastream ds;
        EXPECT_FALSE(local.server->receiveDatastream(ds));
        EXPECT_EQ(local.clock.waits(), c.waits);
    }
}

TEST(HybridMonitorClock, AfterAFirstRequestAnIdleConnectionStays) {
    merxProperties().setInt("merxd_receive_timeout", 15);
    ServerOnATestClock local(3);
    Ptr<GDSSocketClient>& peer = local.peer;
    Ptr<EchoServer>& server = local.server;
    FakeWaitClock& clock = local.clock;
    peer->send(sample(), true);
    GDSDatastream ds;
    ASSERT_TRUE(server->receiveDatastream(ds));
    bool second = false;
    std::thread serving([&] { second = server->receiveDatastream(ds); });
    // Idle for many receive time-outs, far past the first-request limit, and still served.
    EXPECT_TRUE(local.clock.awaitWaits(4));
    peer->send(sample(), true);
    serving.join();
    EXPECT_TRUE(second);
    for (int64_t wait : clock.waits()) EXPECT_EQ(wait, 15000);
}

TEST_F(HybridMonitor, TheAcceptLoopWaitsInFiveSecondStepsOnTheServersClock) {
    FakeWaitClock clock;
    server->setClock(clock);
    monitor->start();
    ASSERT_TRUE(clock.awaitWaits(3));
    ASSERT_EQ(clock.waiters().size(), 1u);
    std::thread::id acceptThread = clock.waiters()[0];
    // A connection still wakes it; its server's receives run on the same clock, and time out on it
    // before anything is sent.
    Ptr<GDSSocketClient> c = new GDSSocketClient("127.0.0.1", port);
    ASSERT_TRUE(clock.awaitWaiters(2));
    std::thread::id connectionThread = clock.waiters()[1];
    c->send(sample(), true);
    GDSDatastream back;
    c->receive(back, 30);
    EXPECT_EQ(back.size(), 2u);
    stopMonitor();
    EXPECT_EQ(clock.waiters().size(), 2u);
    for (int64_t wait : clock.waitsOf(acceptThread)) EXPECT_EQ(wait, 5000);
    // Each receive waits out what is left of its 15 s, less the accept loop's steps taken meanwhile.
    std::vector<int64_t> receiveWaits = clock.waitsOf(connectionThread);
    EXPECT_FALSE(receiveWaits.empty());
    for (int64_t wait : receiveWaits) EXPECT_TRUE(wait == 15000 || wait == 10000 || wait == 5000) << wait;
}

}  // namespace
