// Sockets over loopback and local pairs, and against the scripted Python host peer.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <string>
#include <vector>
#include <unistd.h>

#include "fake_wait_clock.h"
#include "gds_ids.h"
#include "gds_socket.h"
#include "gds_wire.h"
#include "support/file_io.h"
#include "support/owned_fd.h"
#include "peer_process.h"

namespace {

using Clock = std::chrono::steady_clock;

int openDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (readdir(dir)) ++count;
    closedir(dir);
    return count;
}

// The error number a call throws, or 0.
template <class F>
int errnumOf(F call) {
    try {
        call();
    } catch (const GDSSocket::Error& e) {
        return e.errnum;
    }
    return 0;
}

GDSDatastream sample() {
    GDSDatastream ds;
    ds.push_back(new GDSVariable(MERXD_CMD_EXEC, "x"));
    ds.push_back(new GDSVariable(MERXD_USERNAME, ""));
    ds.push_back(new GDSVariable(MERXD_HE_PID, static_cast<const char*>(nullptr)));
    std::string big(100000, 'b');
    ds.push_back(new GDSVariable(big.size(), MERXD_CMD_STDOUT, big.data()));
    ds.push_back(new GDSVariable(MERXD_CMD_EXEC_ARG, "last"));
    return ds;
}

void expectSame(const GDSDatastream& got, const GDSDatastream& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i]->identifier(), want[i]->identifier());
        EXPECT_EQ(got[i]->bytes(), want[i]->bytes());
    }
}

Ptr<GDSSocketClient> connectTo(int port) { return new GDSSocketClient("127.0.0.1", port); }

int intOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(getsockopt(fd, level, name, &value, &length), 0);
    return value;
}

// Every socket of the layer: close-on-exec, no delay, keep-alive after 60 s idle, 6 probes 10 s apart.
void expectFrameworkOptions(int fd) {
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 0);
    EXPECT_NE(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 60);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 10);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 6);
}

TEST(HybridSocket, LoopbackServerClientAndAddresses) {
    Ptr<GDSSocketServer> server(new GDSSocketServer("127.0.0.1", 0));
    int port = std::stoi(server->localPort());
    ASSERT_GT(port, 0);
    Ptr<GDSSocketClient> client(new GDSSocketClient("localhost", port));  // a name from the hosts database
    Ptr<GDSSocketConnection> connection;
    server->accept(connection);
    EXPECT_EQ(client->peerAddress(), "127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(connection->localPort(), std::to_string(port));
    EXPECT_EQ(connection->peerAddress(), client->localAddress());
    EXPECT_EQ(client->peerIp(), "127.0.0.1");
    for (GDSSocket* s : {static_cast<GDSSocket*>(server.get()), static_cast<GDSSocket*>(client.get()),
                         static_cast<GDSSocket*>(connection.get())})
        expectFrameworkOptions(s->fd());

    GDSDatastream sent = sample(), got;
    client->send(sent);
    EXPECT_TRUE(connection->receive(got, 5));
    expectSame(got, sent);
    Ptr<GDSSocketConnection> detached(new GDSSocketConnection(-1));
    EXPECT_EQ(detached->localAddress(), "");
    GDSDatastream none;
    EXPECT_EQ(rcv_gds(*detached, none, 0), EBADF);  // a bad descriptor counts as a closed connection
}

TEST(HybridSocket, EchoThroughThePythonPeerInFragments) {
    PeerProcess peer("echo");
    Ptr<GDSSocketClient> client = connectTo(peer.port());
    for (int round = 0; round < 2; ++round) {
        GDSDatastream sent = sample(), got;
        client->send(sent);
        EXPECT_TRUE(client->receive(got, 30));
        expectSame(got, sent);
    }
}

TEST(HybridSocket, TimeOutGives110AndTheConnectionGoesOn) {
    PeerProcess peer("silence");
    Ptr<GDSSocketClient> client = connectTo(peer.port());
    GDSDatastream ds;
    auto start = Clock::now();
    EXPECT_EQ(errnumOf([&] { client->receive(ds, 1); }), 110);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(rcv_gds(*client, ds, 1), 110);
    client->send(sample());  // the connection is still usable
    EXPECT_EQ(rcv_gds(*client, ds, 1), 110);
    EXPECT_TRUE(ds.empty());
}

TEST(HybridSocket, PeerClosedGives29AndResetGives104) {
    PeerProcess closing("hangup");
    GDSDatastream ds;
    Ptr<GDSSocketClient> a = connectTo(closing.port());
    EXPECT_EQ(errnumOf([&] { a->receive(ds, 10); }), 29);
    Ptr<GDSSocketClient> b = connectTo(closing.port());
    EXPECT_EQ(rcv_gds(*b, ds, 10), 29);

    PeerProcess resetting("abort");
    Ptr<GDSSocketClient> c = connectTo(resetting.port());
    EXPECT_EQ(errnumOf([&] { c->receive(ds, 10); }), 104);
}

TEST(HybridSocket, WritingToAClosedPeerGives32AndTheProcessLives) {
    PeerProcess peer("hangup");
    Ptr<GDSSocketClient> client = connectTo(peer.port());
    GDSDatastream ds;
    EXPECT_EQ(rcv_gds(*client, ds, 10), 29);  // the peer is gone
    GDSDatastream small{Ptr<GDSVariable>(new GDSVariable(MERXD_CMD_STDOUT, "x"))};
    int errnum = 0;
    auto end = Clock::now() + std::chrono::seconds(10);
    while (errnum == 0 && Clock::now() < end) {  // the first sends may still be taken by the kernel
        errnum = errnumOf([&] { client->send(small); });
        usleep(1000);
    }
    EXPECT_TRUE(errnum == 32 || errnum == 104) << errnum;
    EXPECT_EQ(errnumOf([&] { client->send(small); }), 32);
}

// A loopback port that refuses connections while held: bound but never listening, so no other test
// can take it meanwhile, as it could a port that was listened on and let go.
int refusingPort(const norda::UniqueFd& held) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (!held || bind(held.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(held.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return -1;
    return ntohs(local.sin_port);
}

TEST(HybridSocket, ConstructorErrorsLeaveNoDescriptor) {
    norda::UniqueFd held(socket(AF_INET, SOCK_STREAM, 0));
    int port = refusingPort(held);
    ASSERT_GT(port, 0);
    int before = openDescriptors();
    EXPECT_EQ(errnumOf([&] { GDSSocketServer again("127.0.0.1", port); }), EADDRINUSE);
    EXPECT_EQ(errnumOf([&] { GDSSocketClient refused("127.0.0.1", port); }), ECONNREFUSED);
    EXPECT_EQ(errnumOf([&] { GDSSocketServer high(nullptr, 65536); }), EINVAL);
    EXPECT_EQ(errnumOf([&] { GDSSocketClient zero("127.0.0.1", 0); }), EINVAL);
    // Digits and dots that make no address are refused by the resolver itself, before it reads the
    // hosts file or asks a name server: the failure happens on this machine, and is always the same.
    EXPECT_EQ(errnumOf([&] { GDSSocketClient named("256.1.1.1", 1); }), HOST_NOT_FOUND);
    EXPECT_EQ(openDescriptors(), before);
    try {
        GDSSocketServer high(nullptr, 65536);
    } catch (const GDSSocket::Error& e) {
        EXPECT_STREQ(e.what(), "invalid ip port");
    }
}

// Descriptor 0 is a descriptor like any other: a daemon may have closed its standard input.
TEST(HybridSocket, OpeningTakesDescriptorZero) {
    norda::UniqueFd savedInput(dup(0));
    ASSERT_TRUE(savedInput);
    close(0);
    int taken = -1;
    int error = errnumOf([&] {
        GDSSocketServer server("127.0.0.1", 0);
        taken = server.fd();
    });
    ASSERT_EQ(dup2(savedInput.get(), 0), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(taken, 0);
}

// A socket that cannot be had is reported as such, not as a later call on no descriptor.
TEST(HybridSocket, OpeningReportsItsOwnFailure) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own checks need descriptors, and this test leaves none";
#endif
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit lowered = limit;
    lowered.rlim_cur = static_cast<rlim_t>(openDescriptors()) + 8;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<norda::UniqueFd> fillers;
    for (int fd; (fd = dup(1)) >= 0;) fillers.emplace_back(fd);
    int client = errnumOf([] { GDSSocketClient refused("127.0.0.1", 1); });
    int server = errnumOf([] { GDSSocketServer any("127.0.0.1", 0); });
    fillers.clear();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(client, EMFILE);
    EXPECT_EQ(server, EMFILE);
}

// A loopback listener whose queue is full and that never accepts: the SYNs of further connects are
// dropped, so they stay in the handshake until they give up.
struct HangingListener {
    HangingListener() {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof local;
        if (bind(server.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            listen(server.get(), 0) != 0 ||
            getsockname(server.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
            return;
        port = ntohs(local.sin_port);
        for (norda::UniqueFd& filler : fillers) {
            filler.reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
            // Under way in the background; one that fails at once leaves the queue unfilled.
            if (connect(filler.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 && errno != EINPROGRESS)
                port = -1;
        }
    }
    norda::UniqueFd server{socket(AF_INET, SOCK_STREAM, 0)};
    norda::UniqueFd fillers[2];
    int port = -1;
};

TEST(HybridSocket, ABoundedConnectEndsOnItsTimeOutOrItsWakeUp) {
    HangingListener hanging;
    ASSERT_GT(hanging.port, 0);
    norda::UniqueFd held(socket(AF_INET, SOCK_STREAM, 0));
    int refusing = refusingPort(held);
    ASSERT_GT(refusing, 0);
    norda::UniqueFd woken(eventfd(1, EFD_CLOEXEC)), quiet(eventfd(0, EFD_CLOEXEC));
    struct Case {
        const char* name;
        int port;
        int64_t timeoutMs;
        int wakeFd;
        int errnum;
    } cases[] = {
        {"hanging, bounded", hanging.port, 200, quiet.get(), ETIMEDOUT},
        {"hanging, bounded, no wake-up", hanging.port, 200, -1, ETIMEDOUT},
        {"hanging, woken, no bound", hanging.port, -1, woken.get(), ECANCELED},
        {"refused", refusing, 5000, quiet.get(), ECONNREFUSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int before = openDescriptors();
        auto start = Clock::now();
        EXPECT_EQ(errnumOf([&] { GDSSocketClient client("127.0.0.1", c.port, c.timeoutMs, c.wakeFd); }), c.errnum);
        // Generous: left alone, a connect that hangs would go on for about two minutes.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
        EXPECT_EQ(openDescriptors(), before);
    }
    // One that can connect does, and stays a normal, blocking socket.
    GDSSocketServer server("127.0.0.1", 0);
    Ptr<GDSSocketClient> client(new GDSSocketClient("127.0.0.1", std::stoi(server.localPort()), 5000, quiet.get()));
    EXPECT_EQ(fcntl(client->fd(), F_GETFL) & O_NONBLOCK, 0);
}

// Raw bytes written by hand on one end of a local pair, read as datastreams on the other.
class HybridSocketPair : public ::testing::Test {
protected:
    void SetUp() override { GDSSocketPair(a, b); }
    void writeRaw(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(write(a->fd(), bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
    std::vector<uint8_t> readRaw() {
        std::vector<uint8_t> bytes(4096);
        ssize_t n = read(b->fd(), bytes.data(), bytes.size());
        bytes.resize(n > 0 ? n : 0);
        return bytes;
    }

    Ptr<GDSSocketClient> a;
    Ptr<GDSSocketConnection> b;
};

TEST_F(HybridSocketPair, HeaderInTwoPartsAndNoReadAhead) {
    std::vector<uint8_t> ping = {0x80, 0, 0, 2, 0x98, 0, 0, 0, '1', 0};
    writeRaw({ping.begin(), ping.begin() + 3});
    writeRaw({ping.begin() + 3, ping.end()});
    writeRaw({0xAB, 0xCD});  // bytes that belong to someone else after the datastream
    GDSDatastream ds;
    b->receive(ds, 5);
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_STREQ(ds[0]->text(), "1");
    uint8_t rest[2];
    EXPECT_EQ(read(b->fd(), rest, 2), 2);
    EXPECT_EQ(rest[0], 0xAB);
}

// With read-ahead, one read may take the end of a datastream and the start of the next: what was read
// past the end must come back, in order, in the next receive, whatever the peer does after it.
struct ReadAheadCase {
    const char* name;
    size_t split;           // bytes of the three datastreams written before the first receive
    bool closeAfter;        // the peer closes after writing those bytes (else it writes the rest)
    size_t wholeBeforeEnd;  // datastreams received whole before the end
    int endErrnum;          // then: 0 (nothing more to read) or what the next receive throws
};

TEST_F(HybridSocketPair, ReadAheadKeepsWhatCameAfterADatastream) {
    // A two-variable request, a reply and the request again: 23 + 10 + 23 bytes.
    const std::vector<uint8_t> request = {0, 0, 0, 2, 0x18, 0, 0,   0,   'x', 0,   0x80, 0,
                                          0, 5, 0, 9, 0,    0, '0', '.', '0', '8', 0};
    const std::vector<uint8_t> reply = {0x80, 0, 0, 2, 0x98, 0, 0, 0, '1', 0};
    std::vector<uint8_t> all = request;
    all.insert(all.end(), reply.begin(), reply.end());
    all.insert(all.end(), request.begin(), request.end());
    const size_t sizes[] = {2, 1, 2};
    const ReadAheadCase cases[] = {
        {"all three in one write", all.size(), false, 3, 0},
        {"the second's header cut after 3 bytes", 23 + 3, false, 3, 0},
        {"the third cut inside its first value", 23 + 10 + 9, false, 3, 0},
        {"the peer closes inside the second", 23 + 5, true, 1, 29},
        {"the peer closes right after the second", 23 + 10, true, 2, 29},
    };
    for (const ReadAheadCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        b->setReadAhead(true);
        writeRaw({all.begin(), all.begin() + c.split});
        if (c.closeAfter) a = nullptr;
        for (size_t i = 0; i < c.wholeBeforeEnd; ++i) {
            if (i == 1 && !c.closeAfter) writeRaw({all.begin() + c.split, all.end()});
            GDSDatastream ds;
            ASSERT_TRUE(b->receive(ds, 5));
            ASSERT_EQ(ds.size(), sizes[i]) << "datastream " << i;
            EXPECT_EQ(ds[0]->identifier(), i == 1 ? MERXD_CMD_PING_RSP : MERXD_CMD_PING);
            if (sizes[i] == 2) {
                EXPECT_STREQ(ds[1]->text(), "0.08");
            }
        }
        if (c.endErrnum) {
            GDSDatastream ds;
            EXPECT_EQ(errnumOf([&] { b->receive(ds, 5); }), c.endErrnum);
        } else {
            EXPECT_FALSE(b->waitReadable(0));  // nothing was left behind or read twice
        }
    }
}

TEST_F(HybridSocketPair, ReadAheadBegunDatastreamThatStallsTimesOutAsBegun) {
    b->setReadAhead(true);
    // A whole reply and the first three bytes of the next: the next has begun, so a stall is ETIME
    // (inside a datastream), not 110 (nothing came).
    writeRaw({0x80, 0, 0, 2, 0x98, 0, 0, 0, '1', 0, 0x80, 0, 0});
    GDSDatastream first, second;
    ASSERT_TRUE(b->receive(first, 1));
    EXPECT_EQ(errnumOf([&] { b->receive(second, 1); }), ETIME);
}

TEST_F(HybridSocketPair, TheLongestTimeOutIsStillAWait) {
    writeRaw({0x80, 0, 0, 2, 0x98, 0, 0, 0, '1', 0});
    EXPECT_TRUE(b->waitReadable(INT_MAX));
    GDSDatastream ds;
    EXPECT_TRUE(b->receive(ds, INT_MAX));  // a time-out in seconds from the settings, however large
    EXPECT_EQ(ds.size(), 1u);
    EXPECT_FALSE(b->waitReadable(0));
}

// Time-outs on the socket's clock: each wait runs out at once on the test clock, for its whole length.
TEST_F(HybridSocketPair, ReceiveTimeOutsRunOnTheSocketsClock) {
    const std::vector<uint8_t> ping = {0x80, 0, 0, 2, 0x98, 0, 0, 0, '1', 0};
    struct Case {
        const char* what;
        std::vector<uint8_t> sent;
        int timeoutSeconds;
        int errnum;  // 0: received
        std::vector<int64_t> waits;
        size_t variables;  // completed ones, kept even when the rest did not come
    } cases[] = {
        {"nothing comes", {}, 15, ETIMEDOUT, {15000}, 0},
        {"a header, then its value stalls", {0x80, 0, 0, 2, 0x98, 0, 0, 0}, 15, ETIME, {15000}, 0},
        {"one variable, then the rest stalls", {0, 0, 0, 2, 0x98, 0, 0, 0, '1', 0}, 3, ETIME, {3000}, 1},
        {"all there", ping, 15, 0, {}, 1},
        {"all there without a limit", ping, 0, 0, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GDSSocketPair(a, b);
        FakeWaitClock clock;
        b->setClock(clock);
        if (!c.sent.empty()) writeRaw(c.sent);
        GDSDatastream ds;
        EXPECT_EQ(errnumOf([&] { b->receive(ds, c.timeoutSeconds); }), c.errnum);
        EXPECT_EQ(clock.waits(), c.waits);
        EXPECT_EQ(ds.size(), c.variables);
    }
}

TEST_F(HybridSocketPair, WaitReadableRunsOnTheSocketsClock) {
    FakeWaitClock clock;
    b->setClock(clock);
    EXPECT_FALSE(b->waitReadable(5));
    EXPECT_EQ(clock.waits(), std::vector<int64_t>{5000});
    writeRaw({0x80});
    EXPECT_TRUE(b->waitReadable(5));
    EXPECT_EQ(clock.elapsedMs(), 5000);
}

// A peer that resets before its connection is accepted leaves nothing to ask its address of: the
// address comes with the accept, so that refusals and other lines still name it.
TEST(HybridSocket, AnAcceptedConnectionKnowsItsPeerEvenAfterAReset) {
    Ptr<GDSSocketServer> server = new GDSSocketServer("127.0.0.1", 0);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(0x7f000002);  // 127.0.0.2
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(std::stoi(server->localPort())));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    linger reset{1, 0};
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    ::close(fd);
    Ptr<GDSSocketConnection> accepted;
    ASSERT_TRUE(server->waitReadable(30));
    server->accept(accepted);
    EXPECT_EQ(accepted->peerIp(), "127.0.0.2");
}

TEST(HybridSocket, AcceptedConnectionsTakeTheServersClock) {
    FakeWaitClock clock;
    Ptr<GDSSocketServer> server = new GDSSocketServer("127.0.0.1", 0);
    server->setClock(clock);
    Ptr<GDSSocketClient> client = connectTo(std::atoi(server->localPort().c_str()));
    Ptr<GDSSocketConnection> accepted;
    server->accept(accepted);
    EXPECT_EQ(&accepted->clock(), &clock);
    EXPECT_EQ(&client->clock(), &systemClock());
}

TEST_F(HybridSocketPair, CloseInsideADatastreamKeepsTheCompletedVariables) {
    writeRaw({0, 0, 0, 2, 0x98, 0, 0, 0, '1', 0, 0x80, 0, 0});
    a = nullptr;  // closes the writing end
    GDSDatastream ds;
    EXPECT_EQ(errnumOf([&] { b->receive(ds, 5); }), 29);
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(ds[0]->identifier(), MERXD_CMD_PING_RSP);
}

TEST_F(HybridSocketPair, OversizedVariableIsAProtocolError) {
    writeRaw({0x84, 0, 0, 1, 0x06, 0, 0, 0});  // 64 MiB + 1
    GDSDatastream ds;
    EXPECT_EQ(errnumOf([&] { b->receive(ds, 5); }), EPROTO);
}

TEST_F(HybridSocketPair, NullVariableIsRefusedAfterTheOnesBefore) {
    GDSDatastream ds;
    ds.push_back(new GDSVariable(MERXD_USERNAME, "a"));
    ds.push_back(Ptr<GDSVariable>());
    try {
        a->send(ds);
        FAIL();
    } catch (const GDSSocket::Error& e) {
        EXPECT_EQ(e.errnum, 22);
        EXPECT_STREQ(e.what(), "GDSVarPtr is NULL");
    }
    EXPECT_EQ(readRaw(), (std::vector<uint8_t>{0, 0, 0, 2, 0, 6, 0, 0, 'a', 0}));
}

// Small variables are gathered into one write, first on the stack, then on the heap, and a large one
// goes out from its variable: whatever the mix, the bytes are the datastream's encoding.
TEST_F(HybridSocketPair, SendWritesTheEncodingWhateverIsGatheredHow) {
    const std::vector<std::vector<size_t>> cases = {
        {1},                 // one small value
        {1000, 1000, 1000},  // past the stack's room within one datastream
        {0, 2030},           // an empty value, then one that just fits or not
        {2050},              // one value larger than the stack's room
        {60000, 5000, 10},   // past the gathering limit: what was gathered goes first
        {100, 70000, 100},   // a large value between small ones
    };
    for (const std::vector<size_t>& sizes : cases) {
        GDSDatastream ds;
        char fill = 'a';
        for (size_t size : sizes) {
            std::string value(size, fill++);
            ds.push_back(new GDSVariable(size, MERXD_CMD_STDOUT, size ? value.data() : nullptr));
        }
        std::vector<uint8_t> want = encodeGDSDatastream(ds);
        b->send(ds);
        std::vector<uint8_t> got(want.size());
        ASSERT_EQ(norda::readAll(a->fd(), got.data(), got.size()), static_cast<ssize_t>(got.size()));
        EXPECT_EQ(got, want) << sizes.size() << " values, the first of " << sizes[0] << " bytes";
    }
}

TEST_F(HybridSocketPair, EmptyDatastreamWritesNothing) {
    a->send(GDSDatastream());
    a->send(GDSDatastream{Ptr<GDSVariable>(new GDSVariable(MERXD_USERNAME, "z"))});
    EXPECT_EQ(readRaw(), (std::vector<uint8_t>{0x80, 0, 0, 2, 0, 6, 0, 0, 'z', 0}));
}

}  // namespace
