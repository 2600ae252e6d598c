// The daemon's command factory: the class of a command is chosen by its request's first identifier.
#pragma once

#include "merx_cmd.h"
#include "peer_owner.h"

namespace amerxd {

class BECmdBuilder : public MERXCmdBuilderBase {
public:
    // Commands that act as a user get `peer`, the one who sends the requests.
    explicit BECmdBuilder(const PeerIdentity& peer) : _peer(peer) {}
    Ptr<MERXCmdBase> build(const GDSDatastream& received, const Ptr<GDSSocket>& connection) override;

private:
    PeerIdentity _peer;
};

}  // namespace amerxd
