// The launch command: start one program for a host process, with its output forwarded to the host.
#pragma once

#include "merx_cmd.h"

namespace amerxd {

class BECmd_execPgm : public MERXCmd {
public:
    using MERXCmd::MERXCmd;
    Ptr<MERXCmdReply> execute() override;
};

}  // namespace amerxd
