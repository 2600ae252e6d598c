// Request loop: receive a request, build its command, execute it, send the reply, repeat.
#include "be_socket_monitor.h"

#include <cxxabi.h>

#include <sys/resource.h>

#include <exception>

#include "allowed_hosts.h"
#include "be_cmd_builder.h"
#include "framework.h"

namespace amerxd {

Ptr<GDSSocketConnectionServer> BESocketMonitor::createConnectionServer(const Ptr<GDSSocketConnection>& connection,
                                                                       const Ptr<GDSSocketConnectionServerList>& list) {
    // Asked once, now: the socket at the other end is the one connected to us at this moment.
    Ptr<GDSSocketConnectionServer> server(
        new BESocketConnectionServer(connection, list, identifyPeer(connection->fd())));
    long idle = settingNumberOr(kFirstRequestTimeoutKey, 0);
    server->setFirstRequestTimeout(idle > 0 && idle < 1000000 ? static_cast<int>(idle) : 0);
    return server;
}

ConnectionBounds connectionDefaults(long descriptorLimit) {
    long all = descriptorLimit / 2;
    return ConnectionBounds{all, all * 3 / 4};
}

namespace {

long currentDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
    return limit.rlim_cur > (1ul << 30) ? (1l << 30) : static_cast<long>(limit.rlim_cur);
}

}  // namespace

BESocketMonitor::BESocketMonitor(const Ptr<GDSSocketConnectionServerList>& list, const Ptr<GDSSocketServer>& server)
    : GDSSocketMonitor(list, server), defaults_(connectionDefaults(currentDescriptorLimit())) {}

bool BESocketMonitor::admit(const Ptr<GDSSocketConnection>& connection) {
    std::string ip = connection->peerIp();
    // Every line names the address the connection came from; the accept gives it even after a reset.
    std::string shown = ip.empty() ? std::string("an unknown address") : ip;
    if (!hostAllowed(ip, setting(kAllowedHostsKey))) {
        logLimited(3, shown, "connection from " + shown + " refused: host not in " + kAllowedHostsKey);
        return false;
    }
    GDSSocketConnectionServerList::Held held = _list->held(ip);
    // One address cannot take every thread and descriptor from the others.
    long cap = settingNumberOr(kMaxConnectionsPerHostKey, kMaxConnectionsPerHostDefault);
    if (cap > 0 && held.fromAddress >= static_cast<size_t>(cap)) {
        logLimited(3, shown,
                   "connection from " + shown + " refused: " + std::to_string(cap) + " connections from it already");
        return false;
    }
    return withinBounds(shown, held);
}

namespace {
// The bounds are the daemon's, not an address's: their lines share one second, whatever the addresses.
const std::string kBoundsKey = "daemon-wide connection bounds";
}  // namespace

bool BESocketMonitor::withinBounds(const std::string& shown, const GDSSocketConnectionServerList::Held& held) {
    long all = settingNumberOr(kMaxConnectionsKey, defaults_.all);
    long silent = settingNumberOr(kMaxSilentConnectionsKey, defaults_.silent);
    bool full = all > 0 && held.all >= static_cast<size_t>(all);
    bool silentFull = silent > 0 && held.silent >= static_cast<size_t>(silent);
    if (!full && !silentFull) return true;
    // Connections that have asked are never dropped: a new one takes the place of the connection silent
    // longest, as long as there is one; else it is refused.
    std::string dropped;
    if (held.silent > 0 && _list->dropOldestSilent(dropped)) {
        std::string reason = full ? std::to_string(all) + " connections held"
                                  : std::to_string(silent) + " connections without a request";
        logLimited(4, kBoundsKey,
                   "connection from " + (dropped.empty() ? std::string("an unknown address") : dropped) +
                       " closed without a request to make room: " + reason);
        return true;
    }
    logLimited(3, kBoundsKey, "connection from " + shown + " refused: " + std::to_string(all) + " connections held");
    return false;
}

void BESocketConnectionServer::serve() {
    BECmdBuilder builder(_peer);
    // The last request and its reply are released only once the next request has come: right after a
    // reply is sent the host is being woken to read it, and work done then, before this thread waits
    // again, delays the host.
    GDSDatastream request, next;
    Ptr<MERXCmdReply> reply;
    for (;;) {
        if (!receiveDatastream(next)) return;
        if (!hostStillAllowed()) return;
        request.swap(next);
        next.clear();
        reply = Ptr<MERXCmdReply>();
        if (!answer(builder, request, reply)) return;
    }
}

bool BESocketConnectionServer::hostStillAllowed() {
    uint64_t generation = settingsGeneration();
    if (generation == allowedGeneration_) return allowed_;
    allowedGeneration_ = generation;
    allowed_ = hostAllowed(_peerIp, setting(kAllowedHostsKey));
    if (!allowed_) logAt(3, "connection from " + _peerIp + " closed: host no longer in " + kAllowedHostsKey);
    return allowed_;
}

bool BESocketConnectionServer::answer(BECmdBuilder& builder, const GDSDatastream& request, Ptr<MERXCmdReply>& reply) {
    try {
        {
            Ptr<MERXCmdBase> command = builder.build(request, Ptr<GDSSocket>(_connection));
            reply = command->execute();
        }  // what a command holds goes with it, before its reply is sent
        if (!reply) return true;
        try {
            reply->socket->send(reply->datastream, true);
        } catch (const GDSSocket::Error& e) {
            logAt(7, std::string("send_reply: ") + e.what());
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        // Whatever a request provokes ends at most its own connection, never the daemon.
        logAt(3, std::string("request failed, closing connection: ") + e.what());
        return false;
    } catch (const abi::__forced_unwind&) {
        throw;  // thread cancellation must unwind on
    } catch (...) {
        logAt(3, "request failed, closing connection: unknown exception");
        return false;
    }
}

}  // namespace amerxd
