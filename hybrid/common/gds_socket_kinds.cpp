// The three kinds of socket: listening server, accepted connection and connected client, with the
// address resolution and set-up they share.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "gds_socket.h"
#include "log.h"

namespace {

// Dotted decimal as it is, else the hosts database; null means any local address.
in_addr resolveAddress(const char* ip) {
    in_addr address{};
    if (!ip) {
        address.s_addr = htonl(INADDR_ANY);
        return address;
    }
    if (inet_pton(AF_INET, ip, &address) == 1) return address;
    hostent entry{}, *found = nullptr;
    std::vector<char> buffer(1024);
    int code = 0, rc;
    while ((rc = gethostbyname_r(ip, &entry, buffer.data(), buffer.size(), &found, &code)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (rc != 0 || !found || !found->h_addr_list[0]) {
        if (code == 0) code = HOST_NOT_FOUND;
        std::fprintf(stderr, "gethostbyname: %s\n", hstrerror(code));
        throw GDSSocket::Error(code, hstrerror(code));
    }
    std::memcpy(&address, found->h_addr_list[0], sizeof address);
    return address;
}

sockaddr_in socketAddress(in_addr address, int port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr = address;
    result.sin_port = htons(static_cast<uint16_t>(port));
    return result;
}

}  // namespace

GDSSocketServer::GDSSocketServer(const char* ip, int port) {
    in_addr address = resolveAddress(ip);
    if (port < 0 || port > 65535) throw Error(EINVAL, "invalid ip port");
    sockaddr_in local = socketAddress(address, port);
    openSocket(true);
    int on = 1;
    if (setsockopt(_fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(_fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(_fd.get(), 10) != 0)
        closeAndThrow(errno);
}

GDSSocketServer::~GDSSocketServer() {
    if (_fd.get()) {
        shutdown();
        closeDescriptor();
    }
}

void GDSSocketServer::accept(Ptr<GDSSocketConnection>& out) {
    int fd = ::accept4(_fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        throw Error(error, errnoText(error).c_str());
    }
    out = new GDSSocketConnection(fd);
    out->setReceiveBudget(_budget);
    out->setClock(*_clock);
    if (Log::isShown(7))
        Log::get() << LogLevel(7) << "accept(" << fd << "): " << out->peerAddress() << "->" << out->localAddress()
                   << LogEnd;
}

GDSSocketConnection::~GDSSocketConnection() {
    if (_fd.get()) {
        shutdown();
        closeDescriptor();
    }
}

GDSSocketClient::GDSSocketClient(const char* ip, int port) { connect(ip, port); }

GDSSocketClient::~GDSSocketClient() { closeDescriptor(); }

void GDSSocketClient::connect(const char* ip, int port) {
    if (!ip) throw Error(EINVAL, "invalid ip address");
    in_addr address = resolveAddress(ip);
    if (port < 1 || port > 65535) throw Error(EINVAL, "invalid ip port");
    sockaddr_in remote = socketAddress(address, port);
    openSocket(false);
    if (::connect(_fd.get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        if (errno != EINTR) closeAndThrow(errno);
        // The connection goes on in the background after an interruption: wait for its outcome.
        pollfd p{_fd.get(), POLLOUT, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {}
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(_fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) closeAndThrow(error);
    }
    if (Log::isShown(7))
        Log::get() << LogLevel(7) << "connect(" << _fd.get() << "): " << localAddress() << "->" << peerAddress()
                   << LogEnd;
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
