// The file transfer command: receive files from the host into a fresh working directory.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

#include "ae_process.h"
#include "line_logger.h"
#include "merx_cmd.h"
#include "peer_owner.h"

namespace amerxd {

class BECmd_xfer : public MERXCmd {
public:
    // `peer`: who sent the request, which may run programs only as a user that peer may act as.
    BECmd_xfer(const GDSDatastream& ds, const Ptr<GDSSocket>& socket, const PeerIdentity& peer)
        : MERXCmd(ds, socket), peer(peer) {}
    Ptr<MERXCmdReply> execute() override;

private:
    PeerIdentity peer;
};

// The extraction command's words: blanks and both quote characters separate, empty words are dropped.
std::vector<std::string> splitCommandWords(const std::string& command);

// Waits, with the record locked, until the transfer child has ended, passing on the extractor's output;
// `status` gets its wait status, or -1 when it ended unrecorded; false when waiting failed (logged).
bool awaitTransferChild(AeProcess& record, pid_t pid, PipeLineLogger& extractorOutput, int& status);

}  // namespace amerxd
