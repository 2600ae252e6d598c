// The launch command: start one program for a host process, with its output forwarded to the host.
#pragma once

#include "merx_cmd.h"
#include "peer_owner.h"

namespace amerxd {

class BECmd_execPgm : public MERXCmd {
public:
    // `peer`: who sent the request, which may run programs only as a user that peer may act as.
    BECmd_execPgm(const GDSDatastream& ds, const Ptr<GDSSocket>& socket, const PeerIdentity& peer)
        : MERXCmd(ds, socket), peer(peer) {}
    Ptr<MERXCmdReply> execute() override;

private:
    PeerIdentity peer;
};

}  // namespace amerxd
