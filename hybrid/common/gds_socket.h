// TCP endpoints of the wire protocol: datastream send and receive, and the errors they throw.
#pragma once

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "gds_variable.h"
#include "gds_wire.h"
#include "obj.h"
#include "support/owned_fd.h"
#include "wait_time.h"

class GDSSocketConnection;

// The error number with which the wire layer reports that the peer closed the connection (a read that
// found the end of the stream): the system has no number of its own for that.
inline constexpr int kGDSPeerClosed = ESPIPE;

class GDSSocket : public Obj {
public:
    // Every failure of the wire layer; errnum is an errno value (kGDSPeerClosed when the peer closed,
    // ETIMEDOUT on a time-out), or a resolver code for a name that cannot be resolved.
    class Error : public std::runtime_error {
    public:
        Error(int errnum, const char* message) : std::runtime_error(message), errnum(errnum) {}
        int errnum;
    };

    ~GDSSocket() override = default;

    // Writes every variable of ds; with markLast the last one carries the end mark.
    void send(const GDSDatastream& ds, bool markLast = true);
    // Appends one whole datastream to ds. timeoutSeconds bounds the wait for its first header, and
    // then again the wait for the rest (ETIME when that runs out); 0: no limit. Variables completed
    // before a failure stay in ds.
    bool receive(GDSDatastream& ds, int timeoutSeconds);
    // Ends the connection in both directions; the descriptor stays open.
    void shutdown();
    // False only when the time ran out with nothing to read.
    bool waitReadable(int seconds);

    // "a.b.c.d:port", the address or the port alone; empty when unknown. An accepted connection's peer
    // address is the one the accept gave, known even once the peer has reset the connection.
    std::string localAddress() const;
    std::string peerAddress() const;
    std::string localIp() const;
    std::string peerIp() const;
    std::string localPort() const;
    std::string peerPort() const;

    int fd() const { return _fd.get(); }
    // Memory that this socket's incoming datastreams share with others (none: unbounded but for the
    // limits of one datastream).
    void setReceiveBudget(GDSReceiveBudget* budget) { _budget = budget; }
    // Lets a receive read past the end of its datastream and keep what it read for the next one: one
    // call per request instead of two. Only for a socket that nothing but these receives reads from;
    // off by default, so that the bytes after a datastream stay in the descriptor.
    void setReadAhead(bool on) { _readAhead = on; }
    // What this socket's time-outs are measured by (the system's clock unless a test gives another);
    // connections accepted from a server get the server's.
    void setClock(WaitClock& clock) { _clock = &clock; }
    WaitClock& clock() const { return *_clock; }

protected:
    GDSSocket() = default;
    explicit GDSSocket(int fd) : _fd(fd) {}

    // A new IPv4 stream socket, close-on-exec, with the no-delay and keep-alive settings.
    void openSocket(bool server);
    void setKeepAlive();
    // Closes the descriptor and throws the error (for failures after the socket was made).
    [[noreturn]] void closeAndThrow(int error);
    void closeDescriptor();
    void sendBytes(const void* bytes, size_t count);
    // One read of at most count bytes; throws on failure and on a closed connection.
    size_t recvBytes(void* bytes, size_t count, int flags, bool retryInterrupt);
    // The bytes the decoder took of these (up to the end of its datastream); its errors as Error.
    size_t feedDecoder(GDSDecoder& decoder, const uint8_t* bytes, size_t count);
    // Feeds bytes that were read (or, without read-ahead, only looked at) to the decoder; those past the
    // end of its datastream are kept for the next receive, or left unread.
    void takeRead(GDSDecoder& decoder, uint8_t* bytes, size_t count);
    // The descriptor's own receive time-out (0: none), set only when it changes.
    void setReceiveTimeout(int64_t milliseconds);
    // False when this socket's clock passed deadlineMs with nothing to read (-1: no deadline).
    bool waitReadableUntil(int64_t deadlineMs);

    bool _keepAlive = true;
    int _keepIdle = 60;
    int _keepInterval = 10;
    int _keepCount = 6;
    norda::UniqueFd _fd;
    bool _noDelay = true;
    GDSReceiveBudget* _budget = nullptr;
    WaitClock* _clock = &systemClock();
    int64_t _receiveTimeoutMs = 0;
    bool _readAhead = false;
    // With read-ahead, bytes of the next datastream that came with the end of the last one (a peer that
    // sends ahead of the reply): at most one read's worth.
    std::vector<uint8_t> _pending;
    std::string _acceptedPeerIp;
};

// Connected to an address and port.
class GDSSocketClient : public GDSSocket {
public:
    // ip: dotted decimal or a host name; port 1 to 65535.
    GDSSocketClient(const char* ip, int port);
    // The same with a connect that gives up after timeoutMs (-1: when the system does; 110) and ends at
    // once when wakeFd (-1: none) turns readable (ECANCELED): a host whose connects hang cannot hold
    // the caller. The connect is measured by the system's clock, as it is made in the constructor.
    GDSSocketClient(const char* ip, int port, int64_t timeoutMs, int wakeFd);
    // Adopts an already connected descriptor.
    explicit GDSSocketClient(int fd) : GDSSocket(fd) {}
    ~GDSSocketClient() override;

protected:
    void connect(const char* ip, int port, int64_t timeoutMs = -1, int wakeFd = -1);
    // 0 once the connect in progress has succeeded, else its error (ETIMEDOUT, ECANCELED, ...).
    int awaitConnected(int64_t timeoutMs, int wakeFd);
};

// Accepted from a listening socket.
class GDSSocketConnection : public GDSSocket {
public:
    explicit GDSSocketConnection(int fd) : GDSSocket(fd) {}
    // With the peer's address as the accept gave it.
    GDSSocketConnection(int fd, std::string peerIp) : GDSSocket(fd) { _acceptedPeerIp = std::move(peerIp); }
    ~GDSSocketConnection() override;
};

// Listening on an address (null: every local address) and port (0: chosen by the system), backlog 10.
class GDSSocketServer : public GDSSocket {
public:
    GDSSocketServer(const char* ip, int port);
    ~GDSSocketServer() override;

    // Waits for one connection and puts it into out; it shares this server's receive budget.
    void accept(Ptr<GDSSocketConnection>& out);
};

// A connected pair of local stream sockets.
void GDSSocketPair(Ptr<GDSSocketClient>& a, Ptr<GDSSocketConnection>& b);

// receive() with the error classified: 0 on success, else the error number (interruptions retried).
int rcv_gds(GDSSocket& s, GDSDatastream& ds, int timeoutSeconds);

// The system's text for an error number (thread-safe).
std::string errnoText(int error);
