// The three kinds of socket: listening server, accepted connection and connected client, with the
// address resolution and set-up they share.
#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "gds_socket.h"
#include "log.h"
#include "wait_time.h"

namespace {

// Dotted decimal as it is, else the hosts database; null means any local address.
in_addr resolveAddress(const char* ip) {
    in_addr address{};
    if (!ip) {
        address.s_addr = htonl(INADDR_ANY);
        return address;
    }
    if (inet_pton(AF_INET, ip, &address) == 1) return address;
    // found points into entry, whose strings and address list lie in buffer, so both must outlive
    // the last look at found.
    hostent entry{}, *found = nullptr;
    std::vector<char> buffer(1024);
    int code = 0, rc;
    // The buffer doubles from 1024 bytes while the lookup reports it too small. The last doubling
    // gives 1 MiB, and a lookup that still fails there is treated as an error.
    while ((rc = gethostbyname_r(ip, &entry, buffer.data(), buffer.size(), &found, &code)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // A lookup can return 0 and still find nothing, so found is tested as well as rc. A failure
    // that left code at 0 is reported as an unknown host, so the thrown error carries a real
    // number.
    if (rc != 0 || !found || !found->h_addr_list[0]) {
        if (code == 0) code = HOST_NOT_FOUND;
        std::fprintf(stderr, "gethostbyname: %s\n", hstrerror(code));
        throw GDSSocket::Error(code, hstrerror(code));
    }
    // Only the first listed address is used. It is copied out because buffer goes away on return.
    std::memcpy(&address, found->h_addr_list[0], sizeof address);
    return address;
}

// The port is cut to 16 bits here (65536 would turn into 0), so both callers check its range
// first.
sockaddr_in socketAddress(in_addr address, int port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr = address;
    result.sin_port = htons(static_cast<uint16_t>(port));
    return result;
}

}  // namespace

// The name and port are settled before a descriptor is opened, so a bad argument leaves nothing to
// close. Port 0 is accepted here, unlike in the client, and lets the system pick a free port.
GDSSocketServer::GDSSocketServer(const char* ip, int port) {
    in_addr address = resolveAddress(ip);
    if (port < 0 || port > 65535) throw Error(EINVAL, "invalid ip port");
    sockaddr_in local = socketAddress(address, port);
    openSocket(true);
    int on = 1;
    // SO_REUSEADDR has to be set before bind to have effect: it lets a restarted server take its
    // port while old connections linger in TIME_WAIT. The chain stops at the first failure, so
    // errno belongs to that call.
    if (setsockopt(_fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(_fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(_fd.get(), 10) != 0)
        closeAndThrow(errno);
}

GDSSocketServer::~GDSSocketServer() {
    if (_fd) {
        shutdown();
        closeDescriptor();
    }
}

void GDSSocketServer::accept(Ptr<GDSSocketConnection>& out) {
    // The peer's address is taken with the connection: a peer that resets at once would leave none
    // to ask for afterwards.
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // Close-on-exec is set in the same call, so a program launched by another thread in between
    // cannot inherit the connection.
    int fd = ::accept4(_fd.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        throw Error(error, errnoText(error).c_str());
    }
    char text[INET_ADDRSTRLEN] = "";
    // The address stays empty text unless the peer is a complete IPv4 one.
    if (length < sizeof peer || peer.sin_family != AF_INET || !inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text))
        text[0] = '\0';
    out = new GDSSocketConnection(fd, text);
    out->setReceiveBudget(_budget);
    out->setClock(*_clock);
    if (Log::isShown(7))
        Log::get() << LogLevel(7) << "accept(" << fd << "): " << out->peerAddress() << "->" << out->localAddress()
                   << LogEnd;
}

GDSSocketConnection::~GDSSocketConnection() {
    if (_fd) {
        shutdown();
        closeDescriptor();
    }
}

GDSSocketClient::GDSSocketClient(const char* ip, int port) { connect(ip, port); }

GDSSocketClient::GDSSocketClient(const char* ip, int port, int64_t timeoutMs, int wakeFd) {
    connect(ip, port, timeoutMs, wakeFd);
}

// Unlike the other two kinds, a client closes without calling shutdown() first.
GDSSocketClient::~GDSSocketClient() { closeDescriptor(); }

void GDSSocketClient::connect(const char* ip, int port, int64_t timeoutMs, int wakeFd) {
    if (!ip) throw Error(EINVAL, "invalid ip address");
    in_addr address = resolveAddress(ip);
    if (port < 1 || port > 65535) throw Error(EINVAL, "invalid ip port");
    sockaddr_in remote = socketAddress(address, port);
    openSocket(false);
    // With neither a timeout nor a wake descriptor the socket stays blocking and connect itself
    // does the waiting.
    bool waitable = timeoutMs >= 0 || wakeFd >= 0;
    int flags = fcntl(_fd.get(), F_GETFL);
    // A bounded or wakeable connect goes on in the background while this thread waits for it.
    if (waitable && (flags < 0 || fcntl(_fd.get(), F_SETFL, flags | O_NONBLOCK) != 0)) closeAndThrow(errno);
    if (::connect(_fd.get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        // After an interruption the connection goes on in the background as well.
        if (errno != EINTR && !(waitable && errno == EINPROGRESS)) closeAndThrow(errno);
        // Calling connect again after EINTR would not resume it, so the outcome is awaited. A
        // plain blocking connect gets here with both arguments negative and waits without a
        // deadline.
        if (int error = awaitConnected(timeoutMs, wakeFd); error != 0) closeAndThrow(error);
    }
    // The flags read before the connect are put back, so later reads and writes block as they did
    // before.
    if (waitable && fcntl(_fd.get(), F_SETFL, flags) != 0) closeAndThrow(errno);
    if (Log::isShown(7))
        Log::get() << LogLevel(7) << "connect(" << _fd.get() << "): " << localAddress() << "->" << peerAddress()
                   << LogEnd;
}

// Returns 0 once connected, else an errno value: ECANCELED when wakeFd fired, ETIMEDOUT when the
// time ran out, or the reason the connect failed.
int GDSSocketClient::awaitConnected(int64_t timeoutMs, int wakeFd) {
    int64_t deadline = timeoutMs < 0 ? -1 : _clock->nowMs() + timeoutMs;
    pollfd p[2] = {{_fd.get(), POLLOUT, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        // Worked out anew each round, so interruptions do not stretch the wait: with 500 ms
        // allowed and a signal after 200, 300 remain. The floor of 0 keeps a passed deadline from
        // turning negative, which poll takes as no limit.
        int64_t left = deadline < 0 ? -1 : std::max<int64_t>(deadline - _clock->nowMs(), 0);
        int rc = _clock->poll(p, wakeFd >= 0 ? 2 : 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return errno;
        // Looked at before the socket, so a wake-up wins even when the connect finished at the
        // same moment.
        if (wakeFd >= 0 && p[1].revents != 0) return ECANCELED;
        if (p[0].revents != 0) break;
        if (rc == 0) return ETIMEDOUT;
    }
    // The socket reports an event for a failed connect as well as a successful one; SO_ERROR tells
    // which, with 0 for success.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(_fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

void GDSSocketPair(Ptr<GDSSocketClient>& a, Ptr<GDSSocketConnection>& b) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        int error = errno;
        throw GDSSocket::Error(error, errnoText(error).c_str());
    }
    a = new GDSSocketClient(fds[0]);
    b = new GDSSocketConnection(fds[1]);
}
