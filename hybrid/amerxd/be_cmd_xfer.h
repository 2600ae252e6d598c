// The file transfer command: receive files from the host into a fresh working directory.
#pragma once

#include <string>
#include <vector>

#include "merx_cmd.h"

namespace amerxd {

class BECmd_xfer : public MERXCmd {
public:
    using MERXCmd::MERXCmd;
    Ptr<MERXCmdReply> execute() override;
};

// The extraction command's words: blanks and both quote characters separate, empty words are dropped.
std::vector<std::string> splitCommandWords(const std::string& command);

}  // namespace amerxd
