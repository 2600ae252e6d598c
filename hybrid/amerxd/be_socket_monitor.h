// The daemon's accept thread and the request loop of each host connection.
#pragma once

#include "be_cmd_builder.h"
#include "gds_socket_monitor.h"
#include "merx_cmd.h"
#include "peer_owner.h"

namespace amerxd {

// Connections held at once from one address (0: no cap), and the seconds within which a new connection
// must deliver its first request (0, the default: no limit).
inline constexpr const char* kMaxConnectionsPerHostKey = "amerxd_max_connections_per_host";
inline constexpr long kMaxConnectionsPerHostDefault = 256;
inline constexpr const char* kFirstRequestTimeoutKey = "amerxd_first_request_timeout";

class BESocketMonitor : public GDSSocketMonitor {
public:
    using GDSSocketMonitor::GDSSocketMonitor;
    Ptr<GDSSocketConnectionServer> createConnectionServer(const Ptr<GDSSocketConnection>& connection,
                                                          const Ptr<GDSSocketConnectionServerList>& list) override;
    // Serves only the hosts of the allowed-hosts setting, and from each at most the connection cap;
    // others are closed unread.
    bool admit(const Ptr<GDSSocketConnection>& connection) override;
};

class BESocketConnectionServer : public GDSSocketConnectionServer {
public:
    // `peer`: who holds the other end, as found when the connection was accepted.
    BESocketConnectionServer(const Ptr<GDSSocketConnection>& connection, const Ptr<GDSSocketConnectionServerList>& list,
                             const PeerIdentity& peer)
        : GDSSocketConnectionServer(connection, list), _peer(peer) {}
    void serve() override;

private:
    PeerIdentity _peer;

    // Builds, executes and answers one request; false when the connection is to end.
    bool answer(BECmdBuilder& builder, const GDSDatastream& request, Ptr<MERXCmdReply>& reply);
};

}  // namespace amerxd
