// Replies built and read, the client side of a command against each scripted peer, the unknown command.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "fake_wait_clock.h"
#include "gds_ids.h"
#include "log.h"
#include "merx_cmd.h"
#include "merx_errors.h"
#include "merx_properties.h"
#include "peer_process.h"
#include "thread.h"

namespace {

// Commands are built from small datastreams and executed against scripted peers, socket pairs or
// no socket at all, and the replies are checked for return code, error number and exact bytes. A
// reply's first variable carries the outcome, and a second one may carry the error number as text.
// Failures to send or receive also come back as replies, so callers read one kind of result. The
// waiting tests shorten the process-wide time-out and use a fake clock to count waits.
GDSDatastream request(uint16_t id) {
    GDSDatastream ds;
    ds.push_back(new GDSVariable(id, "x"));
    ds.push_back(new GDSVariable(MERXD_HE_PID, "12"));
    return ds;
}

// Values are copied with their full byte length, so a terminating NUL counts in comparisons: "1\0"
// with length 2 differs from "1".
std::vector<std::pair<uint16_t, std::string>> contents(const GDSDatastream& ds) {
    std::vector<std::pair<uint16_t, std::string>> out;
    for (const auto& v : ds) out.emplace_back(v->identifier(), std::string(v->bytes()));
    return out;
}

using Contents = std::vector<std::pair<uint16_t, std::string>>;

// Sets the process-wide receive time-out for one test and puts it back after: the tests that read the
// defaults must not depend on which tests ran before them in the same process.
class ReceiveTimeout {
public:
    // The old value is saved in the initialiser, before the body overwrites it.
    explicit ReceiveTimeout(const char* seconds) : _saved(merxProperties().get("merxd_receive_timeout")) {
        merxProperties().set("merxd_receive_timeout", seconds);
    }
    ~ReceiveTimeout() { merxProperties().set("merxd_receive_timeout", _saved); }
    // A copy would put the saved value back when it is destroyed, while the first object is still
    // in use.
    ReceiveTimeout(const ReceiveTimeout&) = delete;
    ReceiveTimeout& operator=(const ReceiveTimeout&) = delete;

private:
    std::string _saved;
};

TEST(HybridReply, BuiltFromARequest) {
    Ptr<MERXCmd> ping(new MERXCmd(request(MERXD_CMD_PING), nullptr));
    Ptr<MERXCmdReply> ok(new MERXCmdReply(ping, 0, 0));
    EXPECT_EQ(ok->returnCode, 0);
    EXPECT_EQ(contents(ok->datastream), (Contents{{0x9800, std::string("1\0", 2)}}));
    Ptr<MERXCmdReply> bad(new MERXCmdReply(*ping, -1, MERX_ERR_VERSION_MISMATCH));
    EXPECT_EQ(bad->returnCode, -1);
    // A failure adds a second variable with the error number as text: "-34967" is six characters,
    // and the NUL makes seven.
    EXPECT_EQ(contents(bad->datastream),
              (Contents{{0x9800, std::string("0\0", 2)}, {MERXD_CMD_RSP_ERRNO, std::string("-34967\0", 7)}}));
    Ptr<MERXCmdReply> other(new MERXCmdReply(0x2000u, 0, nullptr));
    // The reply identifier is the request's with the top bit set: 0x2000 becomes 0xA000.
    EXPECT_EQ(other->datastream[0]->identifier(), 0xA000);
    EXPECT_EQ(other->execute().get(), other.get());
}

TEST(HybridReply, SetReturnCode) {
    struct Case {
        int rc;
        const char* mark;
        int returnCode;
    } cases[] = {{0, "1", 0}, {-1, "0", -1}, {5, " ", 1}, {1, " ", 1}, {-5, " ", 1}};
    // Only 0 and -1 have marks of their own. Any other code given to the constructor, such as 5 or
    // -5, is written as a space and read as 1, undetermined.
    for (const Case& c : cases) {
        MERXCmdReply reply(0x1800u, c.rc, nullptr);
        EXPECT_STREQ(reply.datastream[0]->text(), c.mark) << c.rc;
        EXPECT_EQ(reply.returnCode, c.returnCode) << c.rc;
    }
    MERXCmdReply changed(0x1800u, 0, nullptr);
    changed.setReturnCode(-7);  // other negative values change nothing
    EXPECT_STREQ(changed.datastream[0]->text(), "1");
    EXPECT_EQ(changed.returnCode, 0);
}

TEST(HybridReply, ReadFromTheWire) {
    struct Case {
        uint16_t id;
        std::string value;
        int returnCode;
    } cases[] = {
        {0x8600, std::string("1\0", 2), 0},
        {0x8600, std::string("0\0", 2), -1},
        {0x8600, std::string(" \0", 2), 1},
        {0x0600, std::string("1\0", 2), 1},
        {0x8600, std::string("1\0\0", 3), 1},
        {0x8600, "1", 1},
        {0x8600, "", 1},
    };
    // A definite result needs both the reply bit in the identifier and a value of exactly two
    // bytes, the mark and its NUL. So 0x0600 with "1\0" gives 1, as does 0x8600 with "1" alone or
    // with a second NUL.
    for (const Case& c : cases) {
        GDSDatastream ds{Ptr<GDSVariable>(new GDSVariable(c.value.size(), c.id, c.value.data()))};
        EXPECT_EQ(MERXCmdReply(ds, nullptr).returnCode, c.returnCode) << std::hex << c.id << " " << c.value;
    }
    EXPECT_EQ(MERXCmdReply(GDSDatastream(), nullptr).returnCode, 1);
}

TEST(HybridReply, GetErrno) {
    struct Case {
        const char* value;  // null: no MERXD_CMD_RSP_ERRNO at all
        uint64_t length;
        int expected;
    } cases[] = {
        {nullptr, 0, 0}, {"-34966", 7, -34966}, {"104", 4, 104}, {"", 0, 0},
        {"", 1, 0},      {"12abc", 6, 12},      {"abc", 4, 0},
    };
    for (const Case& c : cases) {
        GDSDatastream ds{Ptr<GDSVariable>(new GDSVariable(0x9800, "0"))};
        // The length is passed apart from the text and includes the NUL. Length 0 therefore means
        // no bytes at all and length 1 just the NUL, and both read as error 0.
        if (c.value) ds.push_back(new GDSVariable(c.length, MERXD_CMD_RSP_ERRNO, c.value));
        EXPECT_EQ(MERXCmdReply(ds, nullptr).getErrno(), c.expected) << (c.value ? c.value : "none");
    }
}

TEST(HybridCommand, ExecuteAgainstEachScriptedPeer) {
    ReceiveTimeout oneSecond("1");
    struct Case {
        const char* mode;
        int peerErrno;
        int returnCode;
        int errnum;
    } cases[] = {
        {"success", 0, 0, 0},      {"failure", MERX_ERR_VERSION_MISMATCH, -1, MERX_ERR_VERSION_MISMATCH},
        {"undetermined", 0, 1, 0}, {"malformed", 0, 1, 0},
        {"close", 0, -1, 29},      {"reset", 0, -1, 104},
    };
    // Peers that answer decide the return code by their mark. A peer that closes or resets the
    // connection gives -1 with different error numbers, 29 and 104, so callers can tell the two
    // apart.
    for (const Case& c : cases) {
        PeerProcess peer(c.mode, c.peerErrno);
        Ptr<GDSSocket> socket(new GDSSocketClient("127.0.0.1", peer.port()));
        Ptr<MERXCmd> cmd(new MERXCmd(request(MERXD_CMD_SIGCHLD), socket));
        Ptr<MERXCmdReply> reply = cmd->execute();
        EXPECT_EQ(reply->returnCode, c.returnCode) << c.mode;
        EXPECT_EQ(reply->getErrno(), c.errnum) << c.mode;
        EXPECT_EQ(reply->socket.get(), socket.get()) << c.mode;
    }
}

TEST(HybridCommand, FailedSendIsAReply) {
    Ptr<GDSSocketClient> a;
    Ptr<GDSSocketConnection> b;
    GDSSocketPair(a, b);
    // This drops the last reference to the far end, so the send that follows fails with EPIPE. The
    // reply still carries the identifier belonging to the request.
    b = nullptr;
    Ptr<MERXCmdReply> reply = MERXCmd(request(MERXD_CMD_SIGCHLD), Ptr<GDSSocket>(a)).execute();
    EXPECT_EQ(reply->returnCode, -1);
    EXPECT_EQ(reply->getErrno(), EPIPE);
    EXPECT_EQ(reply->datastream[0]->identifier(), MERXD_CMD_SIGCHLD_RSP);
}

// Runs one command on a framework thread.
class CommandThread : public Thread {
public:
    explicit CommandThread(Ptr<MERXCmd> cmd) : cmd(std::move(cmd)) {}
    Ptr<MERXCmd> cmd;
    Ptr<MERXCmdReply> reply;
    // Atomic because the test reads it while the thread may still be running.
    std::atomic<bool> done{false};

protected:
    void* run() override {
        reply = cmd->execute();
        // Set after the reply is stored, so a reader that sees true can also read the reply.
        done = true;
        return nullptr;
    }
};

TEST(HybridCommand, SilentPeerReleasesAStoppedFrameworkThreadWith110) {
    ReceiveTimeout oneSecond("1");
    FakeWaitClock clock;
    PeerProcess peer("silence");
    Ptr<GDSSocketClient> client = new GDSSocketClient("127.0.0.1", peer.port());
    client->setClock(clock);
    CommandThread t(new MERXCmd(request(MERXD_CMD_STDOUT), client));
    t.start();
    // Three waits of one second have begun on the fake clock, so at least two time-outs have
    // passed without ending the command.
    ASSERT_TRUE(clock.awaitWaits(3));
    EXPECT_FALSE(t.done);  // still waiting after more than one time-out
    // The stop request is what ends the waiting. Joining before the reply is read makes sure that
    // run has finished.
    t.stop(Thread::JOIN);
    ASSERT_TRUE(t.done);
    EXPECT_EQ(t.reply->returnCode, -1);
    EXPECT_EQ(t.reply->getErrno(), 110);
    for (int64_t wait : clock.waits()) EXPECT_EQ(wait, 1000);
}

TEST(HybridCommand, OutsideAFrameworkThreadTheWaitGoesOnUntilThePeerCloses) {
    ReceiveTimeout oneSecond("1");
    FakeWaitClock clock;
    Ptr<GDSSocketServer> server(new GDSSocketServer("127.0.0.1", 0));
    // The server was opened on port 0, which lets the system choose a free port, so the client has
    // to ask for the number.
    Ptr<GDSSocket> client(new GDSSocketClient("127.0.0.1", std::stoi(server->localPort())));
    client->setClock(clock);
    Ptr<GDSSocketConnection> connection;
    // The connection is held but never answered, which makes this end the silent peer.
    server->accept(connection);
    std::atomic<bool> done{false};
    Ptr<MERXCmdReply> reply;
    // A plain std::thread is not a framework thread and has no stop request to end the wait, so
    // expired time-outs just start another one.
    std::thread caller([&] {
        reply = MERXCmd(request(MERXD_CMD_STDOUT), client).execute();
        done = true;
    });
    ASSERT_TRUE(clock.awaitWaits(3));
    EXPECT_FALSE(done);
    connection = nullptr;  // shuts down and closes the far end
    // The reply is an ordinary variable written by the other thread, so it may be read only after
    // the join.
    caller.join();
    EXPECT_EQ(reply->returnCode, -1);
    EXPECT_EQ(reply->getErrno(), 29);
}

TEST(HybridCommand, UnknownCommandLogsAndAnswersInvalidParameter) {
    char path[] = "/tmp/hybrid-unknown-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    Log::setSharedDescriptor(fd);
    Ptr<MERXCmdReply> reply = MERXCmd_unknown(request(MERXD_CMD_INIT), nullptr).execute();
    EXPECT_EQ(contents(reply->datastream),
              (Contents{{0x8100, std::string("0\0", 2)}, {MERXD_CMD_RSP_ERRNO, std::string("-34966\0", 7)}}));
    char text[512] = {};
    // One byte less than the buffer is read, so the zeroed last byte still ends the text.
    ASSERT_GT(pread(fd, text, sizeof text - 1, 0), 0);
    EXPECT_NE(std::string(text).find("(A)"), std::string::npos);
    EXPECT_NE(std::string(text).find("\tUnknown command: [MERXD_CMD_INIT:x][MERXD_HE_PID:12]\n"), std::string::npos)
        << text;
    // The log moves back before the descriptor is closed; otherwise later lines would go to a
    // closed or reused number.
    Log::setSharedDescriptor(2);
    close(fd);

    Ptr<MERXCmdReply> empty = MERXCmd_unknown(GDSDatastream(), nullptr).execute();
    EXPECT_EQ(empty->returnCode, -1);
    // With no first variable the command identifier counts as 0, which leaves just the reply bit.
    EXPECT_EQ(empty->datastream[0]->identifier(), 0x8000);
}

}  // namespace
