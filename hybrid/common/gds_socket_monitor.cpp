// Accept loop, per-connection request threads and the list that owns and reaps them.
#include "gds_socket_monitor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <time.h>

#include <cerrno>
#include <new>
#include <string>

#include "log.h"
#include "merx_properties.h"
#include "wait_time.h"

namespace {

// The longest the accept loop waits before it looks again at its stop flag and reaps.
constexpr int kAcceptWaitSeconds = 5;

// Accept failures after which the loop goes on; the resource shortages among them pause it first.
bool acceptErrorIsShortage(int errnum) {
    return errnum == EMFILE || errnum == ENFILE || errnum == ENOBUFS || errnum == ENOMEM;
}
bool acceptErrorIsTransient(int errnum) {
    // EINTR and ECONNABORTED concern a single call or a single peer, so the listener can be used
    // again at once.
    return errnum == EINTR || errnum == ECONNABORTED || acceptErrorIsShortage(errnum);
}

bool threadIdle(const Thread& t) { return t.state() == Thread::IDLE; }
bool threadStopping(const Thread& t) { return t.state() == Thread::STOPPING; }

}  // namespace

// ---- GDSSocketConnectionServerList ----

GDSSocketConnectionServerList::GDSSocketConnectionServerList() {
    // With this type, a thread that locks the mutex twice gets an error instead of hanging.
    // socketFds, findByFd, checkSockets and remove do not lock it themselves: their callers here
    // already hold it.
    mutex_.init(PTHREAD_MUTEX_ERRORCHECK);
    // Non-blocking, so neither a full counter nor an empty one can hold up a thread. If the
    // descriptor could not be made, the accept thread waits on the listener alone and reaps when
    // that wait ends.
    endedFd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

GDSSocketConnectionServerList::~GDSSocketConnectionServerList() {
    stopServers();
    servers_.clear();
}

void GDSSocketConnectionServerList::signalEnded() {
    // The counter adds up, so several endings before the next read become one wake-up. That is
    // enough, as reap goes through the whole list.
    uint64_t one = 1;
    if (endedFd_ && write(endedFd_.get(), &one, sizeof one) < 0) {
        // Full or gone: the accept thread still reaps on its next round.
    }
}

void GDSSocketConnectionServerList::clearEnded() {
    // One read takes the whole count and sets it back to zero.
    uint64_t count;
    if (endedFd_ && read(endedFd_.get(), &count, sizeof count) < 0) {
        // Nothing pending.
    }
}

bool GDSSocketConnectionServerList::add(const Ptr<GDSSocketConnectionServer>& server) {
    PthreadMutexGuard guard(&mutex_);
    // Once stopServers has begun, nothing may join the list it is emptying. The caller must not
    // start a refused server.
    if (stopping_) return false;
    // A server already listed counts as added and gets no second entry.
    for (const auto& listed : servers_)
        if (listed.get() == server.get()) return true;
    servers_.push_back(server);
    return true;
}

void GDSSocketConnectionServerList::reap() {
    PthreadMutexGuard guard(&mutex_);
    // Runs first, so that servers whose peers have gone are told to stop before the ended ones are
    // collected.
    checkSockets();
    for (auto it = servers_.begin(); it != servers_.end();) {
        // _ended is set as the last step but one of run, and signalEnded takes no lock, so joining
        // with the mutex held cannot deadlock on that thread.
        if (threadIdle(**it) || (*it)->_ended) {
            (*it)->stop(Thread::JOIN);
            it = servers_.erase(it);
        } else {
            ++it;
        }
    }
}

std::vector<int> GDSSocketConnectionServerList::socketFds() {
    std::vector<int> fds;
    for (const auto& server : servers_) {
        if (threadIdle(*server)) continue;
        int fd = server->connection()->fd();
        if (fd > 0) fds.push_back(fd);
    }
    return fds;
}

Ptr<GDSSocketConnectionServer> GDSSocketConnectionServerList::findByFd(int fd) {
    for (const auto& server : servers_)
        if (server->connection()->fd() == fd) return server;
    return Ptr<GDSSocketConnectionServer>();
}

void GDSSocketConnectionServerList::checkSockets() {
    std::vector<int> fds = socketFds();
    if (fds.empty()) return;
    std::vector<pollfd> polled;
    // POLLIN is left out on purpose: waiting data is the server's own business. POLLRDHUP reports
    // a peer that has closed its sending side.
    for (int fd : fds) polled.push_back(pollfd{fd, POLLRDHUP | POLLERR | POLLHUP | POLLNVAL, 0});
    // A timeout of 0 only takes a look, so the mutex is not held for a wait. Nothing to report and
    // a failed poll both end the check.
    if (poll(polled.data(), polled.size(), 0) < 1) return;
    for (const pollfd& p : polled) {
        if (p.revents == 0) continue;
        Ptr<GDSSocketConnectionServer> server = findByFd(p.fd);
        // A server already told to stop is passed over, so its failure is not logged again each
        // round until it is reaped.
        if (!server || threadIdle(*server) || threadStopping(*server)) continue;
        Log::get() << LogLevel(5) << "Socket failure on socket " << p.fd << ", terminating thread "
                   << static_cast<unsigned long>(server->_tid) << LogEnd;
        // Only marks the thread, since a join here could hold up the accept loop; reap joins it
        // once it has ended.
        server->stop(Thread::MARK);
    }
}

void GDSSocketConnectionServerList::remove(const Ptr<GDSSocketConnectionServer>& server) {
    for (auto it = servers_.begin(); it != servers_.end();) {
        if (it->get() == server.get())
            it = servers_.erase(it);
        else
            ++it;
    }
}

// One pass under the lock, so the three counts agree with each other. One server may count in
// several: three live connections, one silent, two from ip give all 3, silent 1 and fromAddress 2.
GDSSocketConnectionServerList::Held GDSSocketConnectionServerList::held(const std::string& ip) {
    PthreadMutexGuard guard(&mutex_);
    Held held;
    for (const auto& server : servers_) {
        if (threadIdle(*server) || server->_ended || server->_dropped) continue;
        ++held.all;
        if (!server->_servedRequest) ++held.silent;
        if (server->peerIp() == ip) ++held.fromAddress;
    }
    return held;
}

bool GDSSocketConnectionServerList::dropOldestSilent(std::string& peerIp) {
    PthreadMutexGuard guard(&mutex_);
    // Servers are listed in the order of their accepts: the first silent one has waited longest.
    for (const auto& server : servers_) {
        if (threadIdle(*server) || server->_ended || server->_dropped || server->_servedRequest) continue;
        // Set before the thread has ended, so that held stops counting this connection at once and
        // the next call picks another.
        server->_dropped = true;
        peerIp = server->peerIp();
        // Its receive ends on the shutdown; the descriptor goes when the server is reaped.
        server->connection()->shutdown();
        server->stop(Thread::MARK);
        return true;
    }
    // Nobody was silent: peerIp is left as the caller passed it.
    return false;
}

size_t GDSSocketConnectionServerList::size() {
    PthreadMutexGuard guard(&mutex_);
    // Includes servers that have ended but are not yet reaped, which held leaves out.
    return servers_.size();
}

void GDSSocketConnectionServerList::stopServers() {
    Log::get() << LogLevel(7) << "GDSSocketConnectionServerList::stopServers()" << LogEnd;
    mutex_.Lock();
    // Set under the lock before the first look at the list: from here on add refuses, so the list
    // can only shrink and the loop ends.
    stopping_ = true;
    while (!servers_.empty()) {
        // This copy keeps the server alive while the mutex is released.
        Ptr<GDSSocketConnectionServer> server = servers_.front();
        // Released for the join, which can take a while, so that a thread needing the list
        // meanwhile is not blocked by it.
        mutex_.Unlock(true);
        // A peer stalled in the middle of a datastream would hold the join; the shutdown ends its read.
        server->connection()->shutdown();
        server->stop(Thread::JOIN);
        mutex_.Lock();
        // Removes by identity rather than from the front, so it does no harm if the entry went
        // while the mutex was free.
        remove(server);
    }
    mutex_.Unlock(true);
}

// ---- GDSSocketConnectionServer ----

GDSSocketConnectionServer::GDSSocketConnectionServer(const Ptr<GDSSocketConnection>& connection,
                                                     const Ptr<GDSSocketConnectionServerList>& list)
    : _connection(connection), _list(list), _peerIp(connection ? connection->peerIp() : std::string()),
      _startedMs(connection ? connection->clock().nowMs() : monotonicMs()) {
    // Everything that reads this connection does so through its receive.
    if (_connection) _connection->setReadAhead(true);
}

GDSSocketConnectionServer::~GDSSocketConnectionServer() {
    // Joined before the connection goes: the thread may still be using it.
    stop(JOIN);
}

void* GDSSocketConnectionServer::run() {
    Log log(nullptr, 1);
    log.setThreadLog();
    // Kept from the start, so that the closing log line names the same descriptor even if the
    // connection was closed meanwhile.
    int fd = _connection->fd();
    log << LogLevel(7) << LogName(_name.empty() ? std::string("SocketSrv") : _name) << "GDSSocketConnectionServer("
        << fd << ") started" << LogEnd;
    try {
        serve();
    } catch (const std::bad_alloc&) {
        log << LogLevel(3) << "connection from " << _peerIp << " closed: out of memory" << LogEnd;
    }
    log << LogLevel(7) << "GDSSocketConnectionServer(" << fd << ") stopped" << LogEnd;
    // Must come before the signal: a woken accept thread that still read false would leave this
    // server listed until a later round.
    _ended = true;
    if (_list) _list->signalEnded();
    return nullptr;
}

int GDSSocketConnectionServer::receiveTimeout() {
    // Read again only after the settings changed: a lookup takes the settings' lock, which every
    // connection would otherwise take for every request.
    Properties& settings = merxProperties();
    // Taken before the value is read: if the settings change in between, the older number is kept
    // and the next call looks the value up again. The initial all-ones number makes the first call
    // do a lookup.
    uint64_t generation = settings.generation();
    if (generation != _timeoutGeneration) {
        _timeoutGeneration = generation;
        _receiveTimeout = settings.getInt("merxd_receive_timeout");
    }
    return _receiveTimeout;
}

bool GDSSocketConnectionServer::receiveDatastream(GDSDatastream& ds) {
    for (;;) {
        // Checked again after every timeout or interruption, so a silent peer cannot keep a
        // stopping thread here.
        if (isThreadStopping()) return false;
        int timeout = receiveTimeout();
        // Relaxed is enough, as only this thread writes the flag.
        bool awaitingFirst = !_servedRequest.load(std::memory_order_relaxed);
        bool limited = awaitingFirst && _firstRequestTimeout > 0;
        // The shorter limit applies until the first request, and a setting of 0 or less counts as
        // none. With a first-request limit of 30, a setting of 600 or 0 gives 30, and a setting of
        // 10 stays 10.
        if (limited && (timeout <= 0 || timeout > _firstRequestTimeout)) timeout = _firstRequestTimeout;
        try {
            _connection->receive(ds, timeout);
            // Stored once: the accept thread reads it to tell silent connections from the others.
            if (awaitingFirst) _servedRequest.store(true, std::memory_order_release);
            // A datastream that came while the thread was being stopped is not handed on as a
            // success.
            return !isThreadStopping();
        } catch (const GDSSocket::Error& e) {
            if (e.errnum == EINTR || e.errnum == ETIMEDOUT) {
                WaitClock& clock = _connection->clock();
                // Measured from the server's creation, not from the latest receive. With a limit
                // of 30 and a receive timeout of 10, the timeouts at 10 and 20 go round again and
                // the one at 30 closes the connection.
                if (limited && clock.nowMs() - _startedMs >= clock.settingMs(_firstRequestTimeout)) {
                    Log::get() << LogLevel(5) << "connection from " << _peerIp << " closed: no request within "
                               << _firstRequestTimeout << " s" << LogEnd;
                    return false;
                }
                continue;
            }
            // The usual ways for a connection to end; they are not worth an error line.
            if (e.errnum == kGDSPeerClosed || e.errnum == EPIPE || e.errnum == ECONNRESET || e.errnum == EBADF)
                return false;
            Log::get() << LogLevel(3) << "GDSSocketConnectionServer::receiveDatastream: " << e.what()
                       << ", errno=" << e.errnum << LogEnd;
            return false;
        } catch (const std::bad_alloc&) {
            // What the datastream took is given back as it unwinds; only this connection ends.
            Log::get() << LogLevel(3) << "GDSSocketConnectionServer::receiveDatastream: out of memory, connection from "
                       << _peerIp << " closed" << LogEnd;
            return false;
        }
    }
}

// ---- GDSSocketMonitor ----

GDSSocketMonitor::GDSSocketMonitor(const Ptr<GDSSocketConnectionServerList>& list, const Ptr<GDSSocketServer>& server)
    : _list(list), _server(server) {}

GDSSocketMonitor::~GDSSocketMonitor() {
    // run uses both _list and _server, so its thread is joined before they are let go.
    stop(JOIN);
    _list = Ptr<GDSSocketConnectionServerList>();
    _server = Ptr<GDSSocketServer>();
}

bool GDSSocketMonitor::admit(const Ptr<GDSSocketConnection>&) { return true; }

void GDSSocketMonitor::logLimited(int level, const std::string& address, const std::string& line) {
    // Needs _server for its clock, and run gives _server up as it ends, so call this only while
    // the accept loop is running.
    _limitedLog.log(_server->clock(), level, address, line);
}

bool GDSSocketMonitor::waitForEvent(int64_t maxMs) {
    pollfd fds[2] = {{_server->fd(), POLLIN | POLLERR | POLLHUP | POLLNVAL, 0}, {_list->endedFd(), POLLIN, 0}};
    int rc;
    WaitClock& clock = _server->clock();
    // An interrupted wait starts over with the full maxMs. The list's descriptor is passed only
    // when it exists.
    do rc = clock.poll(fds, _list->endedFd() >= 0 ? 2 : 1, static_cast<int>(maxMs));
    while (rc < 0 && errno == EINTR);
    // Cleared before the caller reaps: a server that ends after this point makes the descriptor
    // readable again, so no ending is missed.
    if (rc > 0 && fds[1].revents) _list->clearEnded();
    // Error events on the listener count too, so that accept runs and reports what is wrong.
    return rc > 0 && fds[0].revents != 0;
}

void* GDSSocketMonitor::run() {
    Log* log = new Log(nullptr, 1);
    log->setThreadLog();
    *log << LogLevel(7) << LogName(_name.empty() ? std::string("SocketMon") : _name) << "GDSSocketMonitor started"
         << LogEnd;
    bool fatal = false;
    WaitClock& clock = _server->clock();
    int64_t limitedDueMs = -1;  // when held-back lines are next due to be counted
    while (!isThreadStopping() && !fatal) {
        Ptr<GDSSocketConnection> connection;
        int64_t waitMs = clock.settingMs(kAcceptWaitSeconds);
        // Wakes early when held-back log lines fall due: with 800 ms left until then, the loop
        // waits 800 ms and not the full five seconds. A negative value means none are held.
        if (limitedDueMs >= 0 && limitedDueMs < waitMs) waitMs = limitedDueMs;
        try {
            if (waitForEvent(waitMs)) _server->accept(connection);
        } catch (const GDSSocket::Error& e) {
            // accept gives EINVAL on a socket that is no longer listening, as after a shutdown, so
            // this ends the loop without an error line.
            if (e.errnum == EINVAL) break;
            *log << LogLevel(3) << "GDSSocketMonitor accept: " << e.what() << LogEnd;
            if (!acceptErrorIsTransient(e.errnum)) {
                // The round is still finished, so ended servers are reaped before the loop stops.
                fatal = true;
            } else if (acceptErrorIsShortage(e.errnum)) {
                // Out of descriptors or memory: pause instead of spinning on the same failure.
                for (int i = 0; i < 10 && !isThreadStopping(); ++i) {
                    // Ten naps of 100 ms make about one second, and a stop request is noticed
                    // between them.
                    struct timespec pause = {0, 100 * 1000 * 1000};
                    nanosleep(&pause, nullptr);
                }
            }
        }
        // The pointer is null after a timeout, a wake-up by an ended server or a failed accept. A
        // refused connection is released at the end of the round.
        if (connection && admit(connection)) {
            Ptr<GDSSocketConnectionServer> server = createConnectionServer(connection, _list);
            // Listed before it is started, so that a running thread can be found and joined by
            // stopServers.
            if (_list->add(server)) {
                *log << LogLevel(7) << "GDSSocketMonitor starting GDSSocketConnectionServer" << LogEnd;
                server->start();
            }
        }
        // Done in every round, after failures too, since reaping gives back the descriptors a
        // shortage is waiting for.
        _list->reap();
        limitedDueMs = _limitedLog.flush(clock);
    }
    // No more connections are taken by now, so this joins the last servers before the listener is
    // let go.
    _list->stopServers();
    _server = Ptr<GDSSocketServer>();
    *log << LogLevel(7) << "GDSSocketMonitor stopped" << LogEnd;
    delete log;
    return nullptr;
}
