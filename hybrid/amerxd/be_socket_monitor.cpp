// Request loop: receive a request, build its command, execute it, send the reply, repeat.
#include "be_socket_monitor.h"

#include <cxxabi.h>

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

bool BESocketMonitor::admit(const Ptr<GDSSocketConnection>& connection) {
    std::string ip = connection->peerIp();
    if (!hostAllowed(ip, setting(kAllowedHostsKey))) {
        logAt(3, "connection from " + ip + " refused: host not in " + kAllowedHostsKey);
        return false;
    }
    // One address cannot take every thread and descriptor from the others.
    long cap = settingNumberOr(kMaxConnectionsPerHostKey, kMaxConnectionsPerHostDefault);
    if (cap > 0 && _list->countFrom(ip) >= static_cast<size_t>(cap)) {
        logAt(3, "connection from " + ip + " refused: " + std::to_string(cap) + " connections from it already");
        return false;
    }
    return true;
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
        request.swap(next);
        next.clear();
        reply = Ptr<MERXCmdReply>();
        if (!answer(builder, request, reply)) return;
    }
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
