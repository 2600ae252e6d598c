// Server side of the wire protocol: the accept thread, the per-connection server threads and their list.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "gds_socket.h"
#include "obj.h"
#include "pthread_mutex.h"
#include "rate_limited_log.h"
#include "support/owned_fd.h"
#include "thread.h"

class GDSSocketConnectionServer;

// The accept thread's list of connection servers; it owns them and joins each one that has ended.
class GDSSocketConnectionServerList : public Obj {
public:
    GDSSocketConnectionServerList();
    ~GDSSocketConnectionServerList() override;

    bool add(const Ptr<GDSSocketConnectionServer>& server);  // false once stopping
    void reap();                                             // joins and drops the servers that have ended
    void checkSockets();                                     // with the mutex held: stop servers whose peer failed
    std::vector<int> socketFds();
    Ptr<GDSSocketConnectionServer> findByFd(int fd);
    void remove(const Ptr<GDSSocketConnectionServer>& server);
    void stopServers();  // shuts every connection down, then stops and joins its thread
    size_t size();
    // Connections being served (not those told to go), those of them that have not completed a request
    // yet, and those whose peer has the address `ip`.
    struct Held {
        size_t all = 0;
        size_t silent = 0;
        size_t fromAddress = 0;
    };
    Held held(const std::string& ip);
    size_t countFrom(const std::string& ip) { return held(ip).fromAddress; }
    // Shuts down the connection that has waited longest without completing a request, so that its
    // server ends; returns its peer's address, or nothing (false) when every connection has asked.
    bool dropOldestSilent(std::string& peerIp);
    // A descriptor that turns readable when a server has ended, so that the accept thread reaps it
    // at once; cleared by clearEnded.
    int endedFd() const { return endedFd_.get(); }
    void signalEnded();
    void clearEnded();

private:
    norda::UniqueFd endedFd_;
    PthreadMutex mutex_;
    std::list<Ptr<GDSSocketConnectionServer>> servers_;
    bool stopping_ = false;
};

// One host connection's thread: runs the request loop `serve` of the daemon.
class GDSSocketConnectionServer : public Obj, public Thread {
public:
    GDSSocketConnectionServer(const Ptr<GDSSocketConnection>& connection,
                              const Ptr<GDSSocketConnectionServerList>& list);
    ~GDSSocketConnectionServer() override;

    void* run() override;
    virtual void serve() = 0;

    // One datastream into `ds`: true when it came and the thread is not stopping.
    bool receiveDatastream(GDSDatastream& ds);

    const Ptr<GDSSocketConnection>& connection() const { return _connection; }
    const std::string& peerIp() const { return _peerIp; }
    // Seconds within which the first whole request must come, else the connection is closed (0: no
    // limit). Once a request has come, an idle connection is never closed. Set before start.
    void setFirstRequestTimeout(int seconds) { _firstRequestTimeout = seconds; }

protected:
    // The "merxd_receive_timeout" setting as it is now.
    int receiveTimeout();

    Ptr<GDSSocketConnection> _connection;
    Ptr<GDSSocketConnectionServerList> _list;
    std::string _peerIp;
    int64_t _startedMs;
    int _firstRequestTimeout = 0;
    std::atomic<bool> _servedRequest{false};  // a whole request has come: never closed for idling
    std::atomic<bool> _dropped{false};        // shut down by the accept thread to make room
    uint64_t _timeoutGeneration = ~uint64_t{0};
    int _receiveTimeout = 0;
    std::atomic<bool> _ended{false};  // serve has returned: the thread is about to end

    friend class GDSSocketConnectionServerList;
};

// The accept thread; the daemon derives it to make its own connection servers.
class GDSSocketMonitor : public Thread {
public:
    GDSSocketMonitor(const Ptr<GDSSocketConnectionServerList>& list, const Ptr<GDSSocketServer>& server);
    ~GDSSocketMonitor() override;

    void* run() override;
    virtual Ptr<GDSSocketConnectionServer> createConnectionServer(const Ptr<GDSSocketConnection>& connection,
                                                                  const Ptr<GDSSocketConnectionServerList>& list) = 0;
    // Whether to serve an accepted connection at all; a refused one is closed before anything is read.
    virtual bool admit(const Ptr<GDSSocketConnection>& connection);

protected:
    // Until a connection waits or a server has ended (reaped right after), at most `maxMs` of the
    // server's clock; true when a connection waits.
    bool waitForEvent(int64_t maxMs);
    // A line that peers can provoke at will (a refusal, a dropped connection): at most one a second
    // about each address, with a count of those held back (on the accept thread only).
    void logLimited(int level, const std::string& address, const std::string& line);

    Ptr<GDSSocketConnectionServerList> _list;
    Ptr<GDSSocketServer> _server;
    RateLimitedLog _limitedLog;
};
