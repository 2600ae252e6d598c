// Dispatch table of the commands amerxd serves.
#include "be_cmd_builder.h"

#include <type_traits>

#include "be_cmd_control.h"
#include "be_cmd_exec.h"
#include "be_cmd_exit.h"
#include "be_cmd_terminate.h"
#include "be_cmd_xfer.h"
#include "gds_ids.h"

namespace amerxd {
namespace {

using Factory = MERXCmdBase* (*)(const GDSDatastream&, const Ptr<GDSSocket>&, const PeerIdentity&);

// Gives every command class the one function signature the table can hold. Classes whose
// constructor accepts the peer, such as BECmd_execPgm, receive it; the others are built without
// it. The choice must be `if constexpr`, since a plain `if` would also compile the call that the
// class has no constructor for.
template <class Command>
MERXCmdBase* make(const GDSDatastream& ds, const Ptr<GDSSocket>& socket, const PeerIdentity& peer) {
    if constexpr (std::is_constructible_v<Command, const GDSDatastream&, const Ptr<GDSSocket>&, const PeerIdentity&>)
        return new Command(ds, socket, peer);
    else
        return new Command(ds, socket);
}

struct CommandRow {
    unsigned identifier;
    Factory factory;
};

constexpr CommandRow kCommands[] = {
    {MERXD_CMD_EXIT, make<BECmd_exit>},           {MERXD_CMD_EXEC, make<BECmd_execPgm>},
    {MERXD_CMD_TERMINATE, make<BECmd_terminate>}, {MERXD_CMD_XFER, make<BECmd_xfer>},
    {MERXD_CMD_PING, make<BECmd_ping>},           {MERXD_CMD_DEBUG, make<BECmd_debug>},
    {MERXD_CMD_QUIT, make<BECmd_quit>},
};

}  // namespace

// The first variable's identifier alone selects the class. An empty request or an identifier
// outside the table ends in MERXCmd_unknown, so the caller gets a command object in each case and
// needs no null check. Commands may therefore rely on datastream[0] being there when they were
// chosen from the table.
Ptr<MERXCmdBase> BECmdBuilder::build(const GDSDatastream& received, const Ptr<GDSSocket>& connection) {
    if (!received.empty()) {
        unsigned first = received[0]->identifier();
        for (const CommandRow& row : kCommands)
            if (row.identifier == first) return Ptr<MERXCmdBase>(row.factory(received, connection, _peer));
    }
    return Ptr<MERXCmdBase>(new MERXCmd_unknown(received, connection));
}

}  // namespace amerxd
