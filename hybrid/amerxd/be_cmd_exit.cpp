// Exit: remove every record of the host process, then its host directory.
#include "be_cmd_exit.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "ae_cwd_manager.h"
#include "ae_process.h"
#include "be_process.h"
#include "framework.h"
#include "gds_ids.h"
#include "merx_errors.h"
#include "request_values.h"
#include "user_lookup.h"

namespace amerxd {
namespace {

// A peer that may not act as every user names only its own: 0, or the error to answer with (logged).
int checkExitUser(const PeerIdentity& peer, const std::string& user) {
    if (peer.actsAsAnyone()) return 0;
    RunAs runAs;
    runAs.asRoot = getuid() == 0;
    if (runAs.asRoot) {
        UserIds ids;
        if (int e = lookUpUser(user, ids); e != 0) {
            logAt(3, "exit: invalid username");
            return e;
        }
        runAs.uid = ids.uid;
    }
    return checkPeerMayRunAs(peer, runAs, user, "exit: ");
}

}  // namespace

Ptr<MERXCmdReply> BECmd_exit::execute() {
    std::string heDeidText, hePidText, user;
    if (!findText(datastream, MERXD_HE_DEID, heDeidText)) {
        logAt(1, "exit: missing he_deid");
        return Ptr<MERXCmdReply>(new MERXCmdReply(*this, -1, MERX_ERR_INVALID_PARAMETER));
    }
    if (!findText(datastream, MERXD_HE_PID, hePidText)) {
        logAt(1, "exit: missing he_pid");
        return Ptr<MERXCmdReply>(new MERXCmdReply(*this, -1, MERX_ERR_INVALID_PARAMETER));
    }
    if (!findText(datastream, MERXD_USERNAME, user)) {
        logAt(1, "exit: missing he_user");
        return Ptr<MERXCmdReply>(new MERXCmdReply(*this, -1, MERX_ERR_INVALID_PARAMETER));
    }
    uint32_t heDeid = static_cast<uint32_t>(std::strtoul(heDeidText.c_str(), nullptr, 0));
    uint64_t hePid = static_cast<uint32_t>(static_cast<int32_t>(std::strtol(hePidText.c_str(), nullptr, 10)));
    // The user name becomes a path component: one that could leave the base removes nothing.
    std::string hostDir;
    if (!aeCwdManager().checkedHostCwdName(heDeid, hePid, user, hostDir)) {
        logAt(3, "exit: invalid user name");
        return Ptr<MERXCmdReply>(new MERXCmdReply(*this, -1, EINVAL));
    }
    if (int e = checkExitUser(peer, user); e != 0) return Ptr<MERXCmdReply>(new MERXCmdReply(*this, -1, e));
    logAt(7, "exit: he_deid=" + deidText(heDeid) + ", he_pid=" + std::to_string(hePid));
    {
        AeProcessTable& table = aeProcessTable();
        PthreadMutexGuard guard(&table.mutex);
        // Checked and removed in one hold of the table: no launch for another user comes in between.
        for (const Ptr<AeProcess>& record : table.findByHost(heDeid, hePid)) {
            if (peer.mayRunAs(runUidOf(*record))) continue;
            logAt(3, "exit: host process " + deidText(heDeid) + "/" + std::to_string(hePid) + " has programs of uid " +
                         std::to_string(runUidOf(*record)) + ": refused to " + peer.describe());
            return Ptr<MERXCmdReply>(new MERXCmdReply(*this, -1, EPERM));
        }
        table.rmvAeProcess(heDeid, hePid);
    }
    // Directories a transfer made and no launch took over are forgotten with their host process too.
    aeCwdManager().releaseHostHandles(hostDir);
    if (aeCwdManager().remove_directory(hostDir) != 0) return Ptr<MERXCmdReply>(new MERXCmdReply(*this, -1, errno));
    return Ptr<MERXCmdReply>(new MERXCmdReply(*this, 0, 0));
}

}  // namespace amerxd
