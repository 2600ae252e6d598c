// Who is at the other end of a connection: the owner of the peer's socket as the kernel records it, and
// what a peer may run as.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "peer_owner.h"
#include "support/owned_fd.h"

namespace {

using amerxd::PeerIdentity;
using amerxd::SocketOwner;

// A loopback connection: the client's end and the end accepted from the listener.
struct Connection {
    // Held separately so that a test can close the client's end alone and still ask about the
    // accepted one.
    norda::UniqueFd listener, client, accepted;
};

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Port 0 in the bind lets the kernel pick a free port, which getsockname then reads back. Returns
// 0 on failure, which no bound socket has as its port.
uint16_t listenOnLoopback(Connection& c) {
    c.listener.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = loopback(0);
    socklen_t length = sizeof a;
    if (bind(c.listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(c.listener.get(), 4) != 0 ||
        getsockname(c.listener.get(), reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return 0;
    return ntohs(a.sin_port);
}

// A client of the IPv4 listener: an IPv4 socket, or an IPv6 one speaking IPv4 through a mapped address.
int connectClient(uint16_t port, bool mapped) {
    int fd;
    // The listener sees an ordinary IPv4 peer in this case, but the client's own socket is IPv6
    // and so is listed in the kernel's tcp6 table instead of tcp.
    if (mapped) {
        fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 a = {};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        if (fd < 0 || inet_pton(AF_INET6, "::ffff:127.0.0.1", &a.sin6_addr) != 1 ||
            connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return -1;
        return fd;
    }
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(port);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    return fd;
}

// No second thread is needed: the kernel completes the connect against the listen backlog before
// accept4 is called. A failed ASSERT leaves only this function, not the test that called it.
void connectLoopback(Connection& c, bool mapped = false) {
    uint16_t port = listenOnLoopback(c);
    ASSERT_NE(port, 0);
    c.client.reset(connectClient(port, mapped));
    ASSERT_TRUE(c.client.valid());
    c.accepted.reset(accept4(c.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(c.accepted.valid());
}

// The netlink query goes by the pair of addresses instead of the descriptor. sockaddr_in is enough
// even for a mapped client, because the accepted socket comes from an IPv4 listener.
SocketOwner byDiagnostics(int fd) {
    sockaddr_in local = {}, peer = {};
    socklen_t l = sizeof local, p = sizeof peer;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &l);
    getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &p);
    return amerxd::ownerBySocketDiagnostics(local, peer);
}

// Both ways of asking; the netlink one may be out of reach (qemu-user does not carry it).
void expectOwner(int fd, SocketOwner::Result result, uid_t uid) {
    // The uid is compared only for OWNED; with the other results it names nobody.
    SocketOwner tables = amerxd::ownerBySocketTables(fd);
    EXPECT_EQ(tables.result, result);
    if (result == SocketOwner::OWNED) {
        EXPECT_EQ(tables.uid, uid);
    }
    SocketOwner diagnostics = byDiagnostics(fd);
    // Natively the quick way must answer: the tables are read whole for each connection.
    if (std::getenv("NORDA_RUNNER") == nullptr) {
        EXPECT_NE(diagnostics.result, SocketOwner::UNAVAILABLE);
    }
    // Reached with this result under a runner, or natively after the failure above; there is no
    // answer left to compare.
    if (diagnostics.result == SocketOwner::UNAVAILABLE) return;
    EXPECT_EQ(diagnostics.result, result);
    if (result == SocketOwner::OWNED) {
        EXPECT_EQ(diagnostics.uid, uid);
    }
}

TEST(AmerxdPeerOwner, LoopbackPeerIsItsSocketsOwner) {
    // The mapped round makes the lookup find the peer in the IPv6 table although the accepted
    // socket is in the IPv4 one.
    for (bool mapped : {false, true}) {
        SCOPED_TRACE(mapped ? "IPv6 client, mapped address" : "IPv4 client");
        if (mapped && !norda::UniqueFd(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)).valid()) continue;  // no IPv6
        Connection c;
        connectLoopback(c, mapped);
        expectOwner(c.accepted.get(), SocketOwner::OWNED, geteuid());
        PeerIdentity peer = amerxd::identifyPeer(c.accepted.get());
        EXPECT_EQ(peer.kind, PeerIdentity::LOCAL);
        EXPECT_EQ(peer.uid, geteuid());
    }
}

// A forked child connects under uid 65534 and keeps its socket open while the parent asks who owns
// it. The pipe tells the child when it may go.
TEST(AmerxdPeerOwner, PeerOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "a client of another uid needs root";
    Connection c;
    uint16_t port = listenOnLoopback(c);
    ASSERT_NE(port, 0);
    norda::PipeEnds done;
    ASSERT_TRUE(norda::openPipe(done));
    pid_t child = fork();
    if (child == 0) {
        // The child has to drop its own copy of the write end, or its read below would never see
        // the end of the pipe. The group ids are changed before the user ids, since the process
        // may no longer change them once it has given up root.
        done.write.reset();
        // Its socket is made after the switch: the kernel records that uid as its owner.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
        int fd = connectClient(port, false);
        char byte = 0;
        // The parent never writes: closing its end makes this read return 0, which counts as
        // success, and only -1 leads to exit status 3.
        if (fd < 0 || read(done.read.get(), &byte, 1) < 0) _exit(3);  // holds its end until told
        _exit(0);
    }
    done.read.reset();
    // Waits up to 60 seconds, so a child that fails before connecting ends the test instead of
    // leaving accept4 blocked.
    struct pollfd waiting = {c.listener.get(), POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 60 * 1000), 1) << "the client did not connect";
    c.accepted.reset(accept4(c.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(c.accepted.valid());
    expectOwner(c.accepted.get(), SocketOwner::OWNED, 65534);
    PeerIdentity peer = amerxd::identifyPeer(c.accepted.get());
    // Only now may the child exit: both lookups above need its socket still held by a process.
    done.write.reset();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Zero means a normal exit with status 0, so neither the switch of user nor the connection
    // failed.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(peer.kind, PeerIdentity::LOCAL);
    EXPECT_EQ(peer.uid, 65534u);
}

TEST(AmerxdPeerOwner, ClosedPeerSocketHasNoOwner) {
    Connection c;
    connectLoopback(c);
    c.client.reset();
    // Its end turns into an entry that no process holds, which reports uid 0 (not root).
    SocketOwner owner;
    // The kernel may take a moment to detach the closed socket, so this polls for up to 1000 times
    // 10 ms, about ten seconds, until the owner is gone.
    for (int i = 0; i < 1000; ++i) {
        owner = amerxd::ownerBySocketTables(c.accepted.get());
        if (owner.result != SocketOwner::OWNED) break;
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    expectOwner(c.accepted.get(), SocketOwner::ORPHANED, 0);
    // A loopback peer whose owner cannot be named is still local, and must not pass for a remote
    // one, which may run as anybody.
    EXPECT_EQ(amerxd::identifyPeer(c.accepted.get()).kind, PeerIdentity::LOCAL_UNKNOWN);
}

// Socket tables written for the test; our own socket's line carries its real inode.
class AmerxdPeerOwnerTables : public ::testing::Test {
protected:
    // A real connection is needed even though the tables are invented: the lookup takes a
    // descriptor and finds our line by that socket's inode.
    void SetUp() override {
        char templ[] = "/tmp/peer-owner-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        connectLoopback(c_);
        struct stat own;
        ASSERT_EQ(fstat(c_.accepted.get(), &own), 0);
        inode_ = static_cast<unsigned long>(own.st_ino);
    }
    void TearDown() override {
        // The directory must be empty before rmdir can remove it; a table that the test never
        // wrote or already removed does no harm here.
        std::remove((dir_ + "/tcp").c_str());
        std::remove((dir_ + "/tcp6").c_str());
        rmdir(dir_.c_str());
    }
    // Replaces the table, starting with the heading line that the kernel's own tables have, so
    // nothing from an earlier case remains.
    void write(const char* name, const std::string& lines) {
        FILE* f = std::fopen((dir_ + "/" + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n",
                   f);
        std::fputs(lines.c_str(), f);
        std::fclose(f);
    }
    // One table line: "local remote" ends, owner uid and inode.
    static std::string line(const char* local, const char* remote, unsigned long uid, unsigned long inode) {
        // The fields keep the kernel's order, with the uid after the retransmit count and the
        // inode after the timeout; the lookup depends on both.
        return std::string("   0: ") + local + " " + remote + " 01 00000000:00000000 00:00000000 00000000 " +
               std::to_string(uid) + " 0 " + std::to_string(inode) + " 1 0000000000000000 20 4 30 10 -1\n";
    }
    // The inode ties this line to the accepted socket, so the ends written in it need not be the
    // connection's real addresses and ports.
    std::string ours(const char* local, const char* remote) { return line(local, remote, 0, inode_); }
    SocketOwner ask() { return amerxd::ownerBySocketTables(c_.accepted.get(), dir_.c_str()); }

    Connection c_;
    std::string dir_;
    unsigned long inode_ = 0;
};

TEST_F(AmerxdPeerOwnerTables, Cases) {
    // Our end as a little-endian kernel prints 127.0.0.1:55001 and the peer's as 127.0.0.5:40000; a
    // big-endian one prints the addresses the other way round, which must not matter.
    const char* le[] = {"0100007F:D6D9", "0500007F:9C40"};
    // Only the address half differs in byte order; the ports read the same in both, D6D9 being
    // 55001 and 9C40 being 40000.
    const char* be[] = {"7F000001:D6D9", "7F000005:9C40"};
    // Our line gives the two ends, and the peer's is the line that has them swapped. With ends A
    // and B for ours, a line "B A" with uid 1000 and inode 77 gives OWNED by 1000, while "A B"
    // gives ABSENT. Inode 0 gives ORPHANED, whatever the uid column says, and so do two matching
    // lines with different uids. A tcp6 line matches only if its address is the mapped form of the
    // IPv4 one, and an ownerless match there outweighs an owned one in tcp.
    struct Case {
        const char* what;
        const char** ends;  // ours, the peer's
        std::string tcp;    // lines besides ours
        std::string tcp6;
        SocketOwner::Result result;
        uid_t uid;
    } cases[] = {
        {"owned", le, line(le[1], le[0], 1000, 77), "", SocketOwner::OWNED, 1000},
        {"owned, big-endian text", be, line(be[1], be[0], 1000, 77), "", SocketOwner::OWNED, 1000},
        {"root", le, line(le[1], le[0], 0, 77), "", SocketOwner::OWNED, 0},
        {"no owner: uid 0 is nobody's", le, line(le[1], le[0], 0, 0), "", SocketOwner::ORPHANED, 0},
        {"two owners", le, line(le[1], le[0], 1000, 77) + line(le[1], le[0], 0, 78), "", SocketOwner::ORPHANED, 0},
        {"same owner twice", le, line(le[1], le[0], 1000, 77) + line(le[1], le[0], 1000, 78), "", SocketOwner::OWNED,
         1000},
        {"ends not swapped", le, line(le[0], le[1], 1000, 77), "", SocketOwner::ABSENT, 0},
        {"other port", le, line("0500007F:9C41", le[0], 1000, 77), "", SocketOwner::ABSENT, 0},
        {"mapped", le, "",
         line("0000000000000000FFFF00000500007F:9C40", "0000000000000000FFFF00000100007F:D6D9", 1000, 77),
         SocketOwner::OWNED, 1000},
        {"mapped, big-endian", be, "",
         line("00000000000000000000FFFF7F000005:9C40", "00000000000000000000FFFF7F000001:D6D9", 1000, 77),
         SocketOwner::OWNED, 1000},
        {"not mapped", le, "",
         line("0000000000000001FFFF00000500007F:9C40", "0000000000000000FFFF00000100007F:D6D9", 1000, 77),
         SocketOwner::ABSENT, 0},
        {"mapped with no owner", le, line(le[1], le[0], 1000, 77),
         line("0000000000000000FFFF00000500007F:9C40", "0000000000000000FFFF00000100007F:D6D9", 0, 0),
         SocketOwner::ORPHANED, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Both tables are rewritten for each case; an empty tcp6 still gets its heading.
        write("tcp", ours(k.ends[0], k.ends[1]) + k.tcp);
        write("tcp6", k.tcp6);
        SocketOwner owner = ask();
        EXPECT_EQ(owner.result, k.result);
        if (k.result == SocketOwner::OWNED) {
            EXPECT_EQ(owner.uid, k.uid);
        }
    }
}

TEST_F(AmerxdPeerOwnerTables, OwnSocketMissingOrTablesUnreadable) {
    // The peer's line is present but ours is not. That gives UNAVAILABLE and not ABSENT, because
    // without our own line the table says nothing about this connection.
    write("tcp", line("0500007F:9C40", "0100007F:D6D9", 1000, 77));
    EXPECT_EQ(ask().result, SocketOwner::UNAVAILABLE);
    std::remove((dir_ + "/tcp").c_str());
    EXPECT_EQ(ask().result, SocketOwner::UNAVAILABLE);
    // An over-long line is skipped whole; the tables still answer.
    write("tcp", std::string(2000, 'x') + "\n" + ours("0100007F:D6D9", "0500007F:9C40") +
                     line("0500007F:9C40", "0100007F:D6D9", 1000, 77));
    // The 2000 characters come before both useful lines, so this answer shows that reading picks
    // up again at the next line.
    EXPECT_EQ(ask().result, SocketOwner::OWNED);
}

// A remote peer and local root may run as any uid tried here, and another local user only as
// itself. LOCAL_UNKNOWN is refused even for a uid equal to its own field, since the 0 there is a
// filler and not root.
TEST(AmerxdPeerOwner, WhoMayRunAsWhom) {
    struct Case {
        PeerIdentity peer;
        uid_t runUid;
        bool allowed;
    } cases[] = {
        {{PeerIdentity::REMOTE, 0}, 0, true},
        {{PeerIdentity::REMOTE, 0}, 1000, true},
        {{PeerIdentity::LOCAL, 0}, 0, true},
        {{PeerIdentity::LOCAL, 0}, 1000, true},
        {{PeerIdentity::LOCAL, 1000}, 1000, true},
        {{PeerIdentity::LOCAL, 1000}, 0, false},
        {{PeerIdentity::LOCAL, 1000}, 1001, false},
        {{PeerIdentity::LOCAL_UNKNOWN, 0}, 0, false},
        {{PeerIdentity::LOCAL_UNKNOWN, 0}, 1000, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.peer.mayRunAs(k.runUid), k.allowed) << k.peer.describe() << " as " << k.runUid;
    EXPECT_EQ(PeerIdentity{}.kind, PeerIdentity::LOCAL_UNKNOWN);  // never taken for root by default
}

TEST(AmerxdPeerOwner, LocalAddresses) {
    struct Case {
        const char* address;
        bool local;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.255.3.4", true},
        {"0.0.0.0", true},
        {"192.0.2.1", false},  // set aside for documentation: no interface carries it
    };
    for (const Case& k : cases) {
        in_addr a;
        ASSERT_EQ(inet_pton(AF_INET, k.address, &a), 1);
        EXPECT_EQ(amerxd::addressIsLocal(a), k.local) << k.address;
    }
}

}  // namespace
