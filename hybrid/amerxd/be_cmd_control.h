// The commands that manage a connection and inspect the daemon: ping, quit and debug.
#pragma once

#include "merx_cmd.h"

namespace amerxd {

// The protocol version; the start-up banner shows the same number.
inline constexpr const char* kProtocolVersion = "0.08";

class BECmd_ping : public MERXCmd {
public:
    using MERXCmd::MERXCmd;
    Ptr<MERXCmdReply> execute() override;
};

class BECmd_quit : public MERXCmd {
public:
    using MERXCmd::MERXCmd;
    Ptr<MERXCmdReply> execute() override;
};

class BECmd_debug : public MERXCmd {
public:
    using MERXCmd::MERXCmd;
    Ptr<MERXCmdReply> execute() override;
};

}  // namespace amerxd
