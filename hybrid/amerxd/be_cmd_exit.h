// The exit command: forget a host process, its records and its host directory.
#pragma once

#include "merx_cmd.h"
#include "peer_owner.h"

namespace amerxd {

class BECmd_exit : public MERXCmd {
public:
    // `peer`: who sent the request, which may forget only host processes and directories of a user that
    // peer may act as.
    BECmd_exit(const GDSDatastream& ds, const Ptr<GDSSocket>& socket, const PeerIdentity& peer)
        : MERXCmd(ds, socket), peer(peer) {}
    Ptr<MERXCmdReply> execute() override;

private:
    PeerIdentity peer;
};

}  // namespace amerxd
