// GDSSocket: datastream send and receive over a descriptor, readiness, shutdown and address helpers.
#include "gds_socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "gds_wire.h"
#include "log.h"
#include "support/file_io.h"
#include "wait_time.h"

namespace {

// Small values are gathered and written together; larger ones go out straight from the variable.
constexpr size_t kGatherLimit = 64 * 1024;
constexpr size_t kReadChunk = 16 * 1024;

// Bytes gathered for one write: on the stack for the small datastreams of most requests and replies,
// on the heap past that.
class Gathered {
public:
    void add(const void* bytes, size_t count) {
        if (count == 0) return;  // a value of length 0 may have no bytes at all
        auto* from = static_cast<const uint8_t*>(bytes);
        if (_large.empty() && _used + count <= sizeof _small) {
            std::memcpy(_small + _used, from, count);
            _used += count;
            return;
        }
        if (_large.empty()) _large.assign(_small, _small + _used);
        _large.insert(_large.end(), from, from + count);
    }
    const uint8_t* data() const { return _large.empty() ? _small : _large.data(); }
    size_t size() const { return _large.empty() ? _used : _large.size(); }
    void clear() {
        _used = 0;
        _large.clear();
    }

private:
    uint8_t _small[2048];
    size_t _used = 0;
    std::vector<uint8_t> _large;
};

bool socketAddress(int fd, bool peer, sockaddr_in& address) {
    if (fd < 0) return false;
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    int rc = peer ? getpeername(fd, raw, &length) : getsockname(fd, raw, &length);
    return rc == 0 && address.sin_family == AF_INET;
}

std::string ipText(int fd, bool peer) {
    sockaddr_in address{};
    char text[INET_ADDRSTRLEN];
    if (!socketAddress(fd, peer, address) || !inet_ntop(AF_INET, &address.sin_addr, text, sizeof text)) return "";
    return text;
}

std::string portText(int fd, bool peer) {
    sockaddr_in address{};
    return socketAddress(fd, peer, address) ? std::to_string(ntohs(address.sin_port)) : "";
}

std::string addressText(int fd, bool peer) {
    std::string ip = ipText(fd, peer);
    return ip.empty() ? "" : ip + ":" + portText(fd, peer);
}

}  // namespace

std::string errnoText(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

std::string GDSSocket::localAddress() const { return addressText(_fd.get(), false); }
std::string GDSSocket::peerAddress() const { return addressText(_fd.get(), true); }
std::string GDSSocket::localIp() const { return ipText(_fd.get(), false); }
std::string GDSSocket::peerIp() const { return _acceptedPeerIp.empty() ? ipText(_fd.get(), true) : _acceptedPeerIp; }
std::string GDSSocket::localPort() const { return portText(_fd.get(), false); }
std::string GDSSocket::peerPort() const { return portText(_fd.get(), true); }

void GDSSocket::openSocket(bool server) {
    // Close-on-exec from the start: a program launched on another thread must not inherit it.
    _fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!_fd) {
        int error = errno;
        throw Error(error, errnoText(error).c_str());
    }
    if (_noDelay) {
        int on = 1;
        if (setsockopt(_fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
            Log::get() << LogLevel(3) << "errno on setsockopt TCP_NODELAY=" << errno << LogEnd;
    } else if (server) {
        Log::get() << LogLevel(7) << "TCP_NODELAY IS OFF" << LogEnd;
    }
    if (_keepAlive) setKeepAlive();
}

void GDSSocket::setKeepAlive() {
    int on = 1;
    setsockopt(_fd.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(_fd.get(), IPPROTO_TCP, TCP_KEEPIDLE, &_keepIdle, sizeof _keepIdle);
    setsockopt(_fd.get(), IPPROTO_TCP, TCP_KEEPINTVL, &_keepInterval, sizeof _keepInterval);
    setsockopt(_fd.get(), IPPROTO_TCP, TCP_KEEPCNT, &_keepCount, sizeof _keepCount);
}

void GDSSocket::closeDescriptor() { _fd.reset(); }

void GDSSocket::closeAndThrow(int error) {
    closeDescriptor();
    throw Error(error, errnoText(error).c_str());
}

void GDSSocket::shutdown() {
    if (Log::isShown(7))
        Log::get() << LogLevel(7) << "shutdown(" << _fd.get() << "): " << localAddress() << "->" << peerAddress()
                   << LogEnd;
    ::shutdown(_fd.get(), SHUT_RDWR);
}

bool GDSSocket::waitReadable(int seconds) {
    pollfd p{_fd.get(), POLLIN | POLLERR | POLLHUP | POLLNVAL, 0};
    // The seconds come from the settings: beyond what poll can take in milliseconds, wait its longest.
    int64_t scaled = seconds < 0 ? -1 : _clock->settingMs(seconds);
    int milliseconds = scaled < 0 ? -1 : static_cast<int>(std::min<int64_t>(scaled, INT_MAX));
    int rc;
    do rc = _clock->poll(&p, 1, milliseconds);
    while (rc < 0 && errno == EINTR);
    return rc != 0;
}

void GDSSocket::sendBytes(const void* bytes, size_t count) {
    if (norda::sendAll(_fd.get(), bytes, count)) return;
    int error = errno;
    Log::get() << LogLevel(3) << "send(" << _fd.get() << ") " << errnoText(error) << LogEnd;
    throw Error(error, errnoText(error).c_str());
}

void GDSSocket::send(const GDSDatastream& ds, bool markLast) {
    if (Log::isShown(7)) {
        Log& log = Log::get();
        log << LogLevel(7) << "send(" << _fd.get() << "): " << localAddress() << "->" << peerAddress() << " ";
        printGDSDatastream(log, ds) << LogEnd;
    }
    Gathered gathered;
    auto flush = [&] {
        sendBytes(gathered.data(), gathered.size());
        gathered.clear();
    };
    for (size_t i = 0; i < ds.size(); ++i) {
        if (!ds[i]) {
            flush();
            throw Error(EINVAL, "GDSVarPtr is NULL");
        }
        const GDSVariable& v = *ds[i];
        uint8_t header[GDS_HEADER_SIZE];
        try {
            encodeGDSHeader(header, v.length(), v.identifier(), markLast && i + 1 == ds.size());
        } catch (const GDSWireError& e) {
            flush();
            throw Error(e.errnum, e.what());
        }
        if (gathered.size() + sizeof header + v.length() <= kGatherLimit) {
            gathered.add(header, sizeof header);
            gathered.add(v.data(), v.length());
        } else {
            flush();
            sendBytes(header, sizeof header);
            sendBytes(v.data(), v.length());
        }
    }
    flush();
}

size_t GDSSocket::recvBytes(void* bytes, size_t count, int flags, bool retryInterrupt) {
    if (count == 0) return 0;
    for (;;) {
        ssize_t n = ::recv(_fd.get(), bytes, count, flags);
        if (n > 0) return static_cast<size_t>(n);
        if (n == 0) throw Error(kGDSPeerClosed, errnoText(kGDSPeerClosed).c_str());
        int error = errno;
        if (error == EINTR && retryInterrupt) continue;
        // Nothing within the receive time-out, or nothing now for a call that must not wait.
        if (error == EAGAIN || error == EWOULDBLOCK) throw Error(ETIMEDOUT, errnoText(ETIMEDOUT).c_str());
        throw Error(error, errnoText(error).c_str());
    }
}

size_t GDSSocket::feedDecoder(GDSDecoder& decoder, const uint8_t* bytes, size_t count) {
    try {
        return decoder.feed(bytes, count);
    } catch (const GDSWireError& e) {
        throw Error(e.errnum, e.what());
    }
}

void GDSSocket::takeRead(GDSDecoder& decoder, uint8_t* bytes, size_t count) {
    size_t used = feedDecoder(decoder, bytes, count);
    if (_readAhead) {
        // The decoder stops at the end-marked variable; what came after it belongs to the next receive.
        if (used < count) _pending.assign(bytes + used, bytes + count);
        return;
    }
    // The bytes were only looked at: take off exactly what the decoder used.
    while (used > 0) used -= recvBytes(bytes, used, MSG_TRUNC, true);
}

bool GDSSocket::receive(GDSDatastream& ds, int timeoutSeconds) {
    GDSDecoder decoder(ds, _budget);
    uint8_t buffer[kReadChunk];
    if (!_pending.empty()) {
        std::vector<uint8_t> ahead = std::move(_pending);
        _pending.clear();
        size_t used = feedDecoder(decoder, ahead.data(), ahead.size());
        if (used < ahead.size()) _pending.assign(ahead.begin() + static_cast<ptrdiff_t>(used), ahead.end());
    }
    // Without read-ahead, bytes are looked at in place and then taken off exactly as far as the decoder
    // used them, never past the end-marked variable: two calls for a small datastream however many
    // variables it has. With it, one read usually takes a whole request.
    int look = _readAhead ? 0 : MSG_PEEK;
    // Only the wait for the first byte may time out or be interrupted back to the caller. It is the
    // receive's own time-out: one call, where a poll before it would cost a timer and a call per request.
    int64_t timeoutMs = timeoutSeconds > 0 ? _clock->settingMs(timeoutSeconds) : 0;
    if (decoder.atStart()) {
        setReceiveTimeout(timeoutMs);
        if (timeoutMs > 0 && !_clock->kernelKeepsTime() && !waitReadableUntil(_clock->nowMs() + timeoutMs))
            throw Error(ETIMEDOUT, errnoText(ETIMEDOUT).c_str());
        takeRead(decoder, buffer, recvBytes(buffer, sizeof buffer, look, false));
    }
    // Once begun, the rest must come within the same time: a peer that stalls mid-datastream would
    // otherwise hold this thread and what the datastream has taken for ever. Most requests come whole
    // in the first read, and then the clock is not read at all.
    int64_t deadline = timeoutMs > 0 && !decoder.complete() ? _clock->nowMs() + timeoutMs : -1;
    while (!decoder.complete()) {
        ssize_t n = ::recv(_fd.get(), buffer, sizeof buffer, look | MSG_DONTWAIT);
        if (n > 0) {
            takeRead(decoder, buffer, static_cast<size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitReadableUntil(deadline)) throw Error(ETIME, "peer stalled inside a datastream");
        } else if (n == 0 || errno != EINTR) {
            recvBytes(buffer, 1, MSG_PEEK, true);  // throws the closed connection or the error
        }
    }
    if (Log::isShown(7)) {
        Log& log = Log::get();
        log << LogLevel(7) << "recv(" << _fd.get() << "): " << peerAddress() << "->" << localAddress() << " ";
        printGDSDatastream(log, ds) << LogEnd;
    }
    return true;
}

void GDSSocket::setReceiveTimeout(int64_t milliseconds) {
    if (milliseconds == _receiveTimeoutMs) return;
    timeval limit{static_cast<time_t>(milliseconds / 1000), static_cast<suseconds_t>(milliseconds % 1000 * 1000)};
    if (setsockopt(_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0) _receiveTimeoutMs = milliseconds;
}

bool GDSSocket::waitReadableUntil(int64_t deadlineMs) {
    for (;;) {
        int64_t left = deadlineMs < 0 ? -1 : deadlineMs - _clock->nowMs();
        if (deadlineMs >= 0 && left <= 0) return false;
        pollfd p{_fd.get(), POLLIN | POLLERR | POLLHUP | POLLNVAL, 0};
        int rc = _clock->poll(&p, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return true;  // the read that follows reports the error
    }
}

int rcv_gds(GDSSocket& s, GDSDatastream& ds, int timeoutSeconds) {
    for (;;) {
        try {
            s.receive(ds, timeoutSeconds);
            return 0;
        } catch (const GDSSocket::Error& e) {
            switch (e.errnum) {
            case EINTR: continue;
            case kGDSPeerClosed:
            case EBADF:
            case ECONNRESET:
            case EPIPE: Log::get() << LogLevel(6) << "client disconnected" << LogEnd; return e.errnum;
            case ETIMEDOUT: return e.errnum;
            default:
                Log::get() << LogLevel(3) << "rcv_gds: " << e.what() << ", errno=" << e.errnum << LogEnd;
                return e.errnum;
            }
        }
    }
}
