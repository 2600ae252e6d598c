// The terminate command and its terminator thread: SIGTERM to a launched program's group, SIGKILL later.
#pragma once

#include <cstdint>

#include "ae_process.h"
#include "merx_cmd.h"
#include "peer_owner.h"
#include "thread.h"

namespace amerxd {

class BECmd_terminate : public MERXCmd {
public:
    // `peer`: who sent the request, which may stop only programs running as a user that peer may act as.
    BECmd_terminate(const GDSDatastream& ds, const Ptr<GDSSocket>& socket, const PeerIdentity& peer)
        : MERXCmd(ds, socket), peer(peer) {}
    Ptr<MERXCmdReply> execute() override;

private:
    PeerIdentity peer;
};

class BeChildKiller : public Thread {
public:
    // Holds the record itself: an exit command that removes it from the table meanwhile must not save
    // the program from its signal.
    BeChildKiller(const Ptr<AeProcess>& record, uint32_t aeDeid, int64_t pid, int32_t timeout)
        : record(record), aeDeid(aeDeid), pid(pid), timeout(timeout) {}

    Ptr<AeProcess> record;
    uint32_t aeDeid;
    int64_t pid;
    int32_t timeout;

protected:
    void* run() override;
};

}  // namespace amerxd
