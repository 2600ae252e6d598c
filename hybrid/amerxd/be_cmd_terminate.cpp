// Terminate: the command checks and marks the record; the terminator signals and waits for the reap.
#include "be_cmd_terminate.h"

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ae_process.h"
#include "be_process.h"
#include "framework.h"
#include "gds_ids.h"
#include "log.h"
#include "merx_errors.h"
#include "request_values.h"

namespace amerxd {
namespace {

Ptr<MERXCmdReply> reply(const MERXCmd& request, int rc, int err) {
    return Ptr<MERXCmdReply>(new MERXCmdReply(request, rc, err));
}

std::string lookupText(uint32_t aeDeid, int64_t pid) {
    return "findAeProcess(" + deidText(aeDeid) + "," + std::to_string(pid) + ")";
}

// Signals the program's group; a program whose group is gone is signalled alone.
int signalGroup(int64_t pid, int sig) {
    // ESRCH is the one failure that leads to the single-process try. Another error, such as EPERM,
    // returns -1 at once, with errno still set for the caller's log line.
    if (killpg(static_cast<pid_t>(pid), sig) == 0) return 0;
    if (errno == ESRCH && kill(static_cast<pid_t>(pid), sig) == 0) return 0;
    return -1;
}

}  // namespace

Ptr<MERXCmdReply> BECmd_terminate::execute() {
    std::string text;
    if (!findText(datastream, MERXD_AE_PID, text)) {
        logAt(1, "terminate: missing process id");
        return reply(*this, -1, MERX_ERR_INVALID_PARAMETER);
    }
    // Text without leading digits converts to 0, so the check below turns away both "0" and "abc".
    int32_t pid = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
    if (pid == 0) {
        logAt(3, "terminate: invalid AE pid");
        return reply(*this, -1, MERX_ERR_INVALID_PROCESS);
    }
    if (!findText(datastream, MERXD_AE_DEID, text)) {
        logAt(1, "terminate: missing AE DE ID");
        return reply(*this, -1, MERX_ERR_INVALID_PARAMETER);
    }
    // Base 0 accepts prefixes, so "0x1f" is 31 and "017" is 15, while the pid and the timeout are
    // read as decimal.
    uint32_t aeDeid = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
    if (!findText(datastream, MERXD_CMD_TERMINATE_TIMEOUT, text)) {
        logAt(1, "terminate: missing timout parameter");
        return reply(*this, -1, MERX_ERR_INVALID_PARAMETER);
    }
    int32_t timeout = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));

    AeProcessTable& table = aeProcessTable();
    // Held until the return, and taken before the record's mutex. BESignalMonitor::recordEnd locks
    // in the same order, so the two cannot deadlock.
    PthreadMutexGuard tableGuard(&table.mutex);
    // A negative pid would name a whole group of some other process.
    Ptr<AeProcess> record = pid > 0 ? table.findAeProcess(aeDeid, static_cast<uint64_t>(pid)) : Ptr<AeProcess>();
    if (!record) {
        logAt(3, "terminate: " + lookupText(aeDeid, pid) + " failed");
        return reply(*this, -1, MERX_ERR_INVALID_PROCESS);
    }
    // runUidOf gives 0 for a record that is not a BeProcess, so such a record is checked as
    // root's.
    if (!peer.mayRunAs(runUidOf(*record))) {
        logAt(3, "terminate: " + lookupText(aeDeid, pid) + " refused to " + peer.describe() +
                     ", which may act only as itself");
        return reply(*this, -1, EPERM);
    }
    PthreadMutexGuard recordGuard(&record->mutex);
    logAt(7, "terminate: " + lookupText(aeDeid, pid) + " status=" + std::to_string(record->status));
    // The child is already reaped though its record is still listed. Its pid may belong to another
    // process by now, so nothing is signalled.
    if (record->status == AeProcess::ENDED) {
        logAt(3, "terminate: DE Process is no longer active for ae_deid=" + deidText(aeDeid) +
                     ", ae_pid=" + std::to_string(pid));
        return reply(*this, -1, ESRCH);
    }
    // Only the first request starts a terminator. A repeat finds TERMINATING, changes nothing, not
    // even the timeout, and still gets the success reply below.
    if (record->status == AeProcess::RUNNING) {
        record->status = AeProcess::TERMINATING;
        BeChildKiller* killer = new BeChildKiller(record, aeDeid, pid, timeout);
        killer->setName("Terminator");
        // Set before start(), because the thread may run at once and nothing here keeps or joins
        // it.
        killer->_autodelete = true;
        killer->setJoinable(false);
        killer->start();
    }
    // Success means that termination is under way, not that the program has ended.
    return reply(*this, 0, 0);
}

// Its first lock waits until execute() has returned, since that still holds the record's mutex
// when it starts this thread.
void* BeChildKiller::run() {
    Log log(nullptr, 1);
    log.setThreadLog();
    log.setStreamName(_name);
    // A timeout of 10 sends SIGTERM and leaves ten seconds before SIGKILL; zero or less sends
    // SIGKILL straight away.
    int sig = timeout > 0 ? SIGTERM : SIGKILL;
    PthreadMutexGuard recordGuard(&record->mutex);
    std::string call = "terminate: killpg(" + std::to_string(pid) + ",";
    logAt(7, call + std::to_string(sig) + ")");
    if (signalGroup(pid, sig) != 0) logAt(4, call + std::to_string(sig) + ") failed, errno=" + std::to_string(errno));
    bool killed = sig == SIGKILL;
    while (record->status != AeProcess::ENDED) {
        // The deadline is an absolute time. With a timeout of 10 at second 100 it is 110; without
        // a positive timeout each wait lasts at most a second.
        struct timespec deadline = {time(nullptr) + (timeout > 0 ? timeout : 1), 0};
        // Waiting releases the record's mutex, which recordEnd needs to mark the record ENDED and
        // wake this thread.
        int rc = pthread_cond_timedwait(&record->childExitedCondition, record->mutex.native(), &deadline);
        // A wake-up proves nothing by itself, so the loop condition looks at the status again.
        if (rc == 0 || record->status == AeProcess::ENDED) continue;
        if (rc != ETIMEDOUT) {
            logAt(1, std::string("terminate: childExitedCondition failure - ") + std::strerror(rc));
            break;
        }
        // The first expiry escalates to SIGKILL; later ones only probe whether the pid still
        // exists.
        if (!killed) {
            logAt(7, call + "9)");
            if (signalGroup(pid, SIGKILL) != 0) logAt(3, call + "9) failed, errno=" + std::to_string(errno));
            killed = true;
        } else if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            // Reaped without a word to this record: an exit command removed it meanwhile.
            break;
        }
    }
    return nullptr;
}

}  // namespace amerxd
