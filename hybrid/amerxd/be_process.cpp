// Launch and transfer records; a record gives its working directory back when it goes.
#include "be_process.h"

#include <cassert>
#include <cerrno>
#include <cstring>

#include "ae_cwd_manager.h"
#include "framework.h"

namespace amerxd {

BeProcess::BeProcess(int& status, uint32_t heDeid, uint64_t hePid, uint32_t aeDeid, const std::string& user,
                     uint32_t handle)
    : AeProcess(heDeid, hePid, aeDeid), cwdHandle(handle) {
    status = 0;
    if (cwdHandle != 0) return;
    AeCwdManager& cwd = aeCwdManager();
    // Made and owned in one step, so that a launch naming the new handle cannot take it first.
    PthreadMutexGuard guard(&cwd.mutex());
    uint32_t created = 0;
    if (cwd.create_ae_cwd(heDeid, hePid, user, aeDeid, created) != 0) {
        status = errno;
        logAt(3, std::string("create_ae_cwd failed: ") + std::strerror(errno));
        return;
    }
    bool owned = cwd.claimAeCwd(created, cwd.hostCwdName(heDeid, hePid, user));
    assert(owned && "a new handle has no owner");
    (void)owned;
    cwdHandle = created;
}

BeProcess::BeProcess(uint32_t aeDeid, uint64_t pid) : AeProcess(0, 0, aeDeid) { aePid = pid; }

uid_t runUidOf(const AeProcess& record) {
    const auto* process = dynamic_cast<const BeProcess*>(&record);
    return process != nullptr ? process->runUid : 0;
}

BeProcess::~BeProcess() {
    if (cwdHandle != 0) aeCwdManager().releaseAeCwd(cwdHandle);
}

}  // namespace amerxd
