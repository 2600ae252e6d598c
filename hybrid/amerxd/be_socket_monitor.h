// The daemon's accept thread and the request loop of each host connection.
#pragma once

#include "gds_socket_monitor.h"

namespace amerxd {

class BESocketMonitor : public GDSSocketMonitor {
public:
    using GDSSocketMonitor::GDSSocketMonitor;
    Ptr<GDSSocketConnectionServer> createConnectionServer(const Ptr<GDSSocketConnection>& connection,
                                                          const Ptr<GDSSocketConnectionServerList>& list) override;
    // Serves only the hosts of the allowed-hosts setting; others are closed unread.
    bool admit(const Ptr<GDSSocketConnection>& connection) override;
};

class BESocketConnectionServer : public GDSSocketConnectionServer {
public:
    using GDSSocketConnectionServer::GDSSocketConnectionServer;
    void serve() override;
};

}  // namespace amerxd
