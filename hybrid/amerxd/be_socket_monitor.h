// The daemon's accept thread and the request loop of each host connection.
#pragma once

#include <cstdint>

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
// Connections held at once by the whole daemon, and of them those that have not completed a request
// yet; by default a share of the descriptor limit (see connectionDefaults).
inline constexpr const char* kMaxConnectionsKey = "amerxd_max_connections";
inline constexpr const char* kMaxSilentConnectionsKey = "amerxd_max_silent_connections";

struct ConnectionBounds {
    long all;
    long silent;
};
// The defaults for a descriptor limit: half of the descriptors for connections, the rest for the
// programs' pipes and output connections, reports and the daemon's own files; three quarters of
// those connections may be silent.
ConnectionBounds connectionDefaults(long descriptorLimit);

class BESocketMonitor : public GDSSocketMonitor {
public:
    // The defaults of the bounds are taken from the descriptor limit in force now.
    BESocketMonitor(const Ptr<GDSSocketConnectionServerList>& list, const Ptr<GDSSocketServer>& server);
    Ptr<GDSSocketConnectionServer> createConnectionServer(const Ptr<GDSSocketConnection>& connection,
                                                          const Ptr<GDSSocketConnectionServerList>& list) override;
    // Serves only the hosts of the allowed-hosts setting, and from each at most the connection cap;
    // others are closed unread.
    bool admit(const Ptr<GDSSocketConnection>& connection) override;

private:
    // Within the daemon-wide bounds: makes room by dropping the connection silent longest, or refuses.
    bool withinBounds(const std::string& shown, const GDSSocketConnectionServerList::Held& held);

    ConnectionBounds defaults_;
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
    // Whether the peer's address is still in the allowed hosts (they may have changed since the accept,
    // on SIGHUP); looked at again only when the settings have changed, so a request costs one load.
    bool hostStillAllowed();

    uint64_t allowedGeneration_ = ~uint64_t{0};
    bool allowed_ = true;
};

}  // namespace amerxd
