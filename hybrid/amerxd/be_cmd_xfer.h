// The file transfer command: receive files from the host into a fresh working directory.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

#include "ae_process.h"
#include "line_logger.h"
#include "merx_cmd.h"

namespace amerxd {

class BECmd_xfer : public MERXCmd {
public:
    using MERXCmd::MERXCmd;
    Ptr<MERXCmdReply> execute() override;
};

// The extraction command's words: blanks and both quote characters separate, empty words are dropped.
std::vector<std::string> splitCommandWords(const std::string& command);

// Waits, with the record locked, until the transfer child has ended, passing on the extractor's output;
// `status` gets its wait status, or -1 when it ended unrecorded; false when waiting failed (logged).
bool awaitTransferChild(AeProcess& record, pid_t pid, PipeLineLogger& extractorOutput, int& status);

}  // namespace amerxd
