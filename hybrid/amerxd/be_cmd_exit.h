// The exit command: forget a host process, its records and its host directory.
#pragma once

#include "merx_cmd.h"

namespace amerxd {

class BECmd_exit : public MERXCmd {
public:
    using MERXCmd::MERXCmd;
    Ptr<MERXCmdReply> execute() override;
};

}  // namespace amerxd
