// Transfer: a child connects back to the host, asks it to start its archiver, and unpacks what comes
// into the new working directory; the command waits for the child and answers with the directory's handle.
#include "be_cmd_xfer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ae_cwd_manager.h"
#include "ae_process.h"
#include "allowed_hosts.h"
#include "be_process.h"
#include "child_log.h"
#include "child_wire.h"
#include "framework.h"
#include "line_logger.h"
#include "locked_fork.h"
#include "gds_ids.h"
#include "log.h"
#include "merx_errors.h"
#include "request_values.h"
#include "support/file_io.h"
#include "thread.h"
#include "user_lookup.h"

namespace amerxd {
namespace {

// Everything the transfer child needs, prepared before the fork.
struct TransferPlan {
    std::string cwdPath;
    int cwdFd = -1;  // the working directory, opened and checked before the fork
    RunAs runAs;
    bool haveAddress = false;
    sockaddr_in host = {};
    std::vector<uint8_t> beginRequest;  // MERXD_CMD_BEGIN_XFER with the host command, encoded
    std::vector<std::string> words;
    std::vector<char*> argv;
    std::string programName;  // the request's first value, for the exec failure line
    int replyWaitMs = 15000;  // childReplyWaitMs of the receive time-out
    int outputFd = -1;        // the extractor's standard output and error, read into the daemon's log
    ChildLog log;
};

Ptr<MERXCmdReply> fail(const MERXCmd& request, int err) {
    return Ptr<MERXCmdReply>(new MERXCmdReply(request, -1, err));
}

[[noreturn]] void runTransferChild(TransferPlan& plan) {
    char pid[24];
    unsignedText(pid, static_cast<unsigned long long>(getpid()));
    childLogLine(plan.log, 5, {"xfer: [", pid, "] tar receive/extract starting "});
    if (enterRunDirectory(plan.cwdFd, plan.cwdPath.c_str(), plan.runAs, plan.log) != 0) _exit(1);
    if (switchToUser(plan.runAs, plan.log) != 0) _exit(1);
    int err = EADDRNOTAVAIL;
    int fd = plan.haveAddress ? childConnect(plan.host, err) : -1;
    if (fd < 0) {
        childLogLine(plan.log, 7, {"xfer: ", errorName(err)});
        _exit(1);
    }
    // The host's answer is not examined, but the archive follows it on the same connection: however
    // long the host takes to start its archiver, its answer is awaited before the extractor starts.
    if (norda::sendAll(fd, plan.beginRequest.data(), plan.beginRequest.size())) {
        struct pollfd ready = {fd, POLLIN, 0};
        while (poll(&ready, 1, -1) < 0 && errno == EINTR) {}
        childReadReply(fd, plan.replyWaitMs, err);
    }
    dup2(fd, 0);
    close(fd);
    // The extractor runs as the user: its messages reach the daemon's log only through the daemon,
    // which escapes them, never by the log's own descriptor.
    dup2(plan.outputFd, 1);
    dup2(plan.outputFd, 2);
    closeInheritedDescriptors(plan.log.fd);
    leaveControllingTerminal();
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
    execv(plan.argv[0], plan.argv.data());
    childLogLine(plan.log, 3, {"exec ", plan.programName.c_str(), " failed: ", errorName(errno)});
    _exit(1);
}

}  // namespace

std::vector<std::string> splitCommandWords(const std::string& command) {
    std::vector<std::string> words;
    std::string word;
    for (char c : command) {
        if (c == ' ' || c == '"' || c == '\'') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

namespace {

// What a transfer request names, read and checked.
struct TransferRequest {
    uint32_t aeDeid = 0;
    uint32_t heDeid = 0;
    uint64_t hePid = 0;
    std::string hostIp;
    long port = 0;
    std::string user = "root";
};

// 0, or the error to answer with (logged).
int readTransferRequest(const GDSDatastream& datastream, const std::string& peerIp, const PeerIdentity& peer,
                        TransferRequest& request, TransferPlan& plan) {
    struct Required {
        uint16_t id;
        const char* missing;
    };
    constexpr Required kRequired[] = {
        {MERXD_AE_DEID, "xfer: missing ae_deid"},   {MERXD_HE_DEID, "xfer: missing he_deid"},
        {MERXD_HE_PID, "xfer: missing he_pid"},     {MERXD_HE_IP, "xfer: missing hmerxd ip address"},
        {MERXD_HE_PORT, "xfer: missing xfer port"},
    };
    std::string values[5];
    for (size_t i = 0; i < 5; ++i) {
        if (!findText(datastream, kRequired[i].id, values[i])) {
            logAt(1, kRequired[i].missing);
            return MERX_ERR_INVALID_PARAMETER;
        }
    }
    request.aeDeid = static_cast<uint32_t>(std::strtoul(values[0].c_str(), nullptr, 0));
    request.heDeid = static_cast<uint32_t>(std::strtoul(values[1].c_str(), nullptr, 0));
    request.hePid = static_cast<uint32_t>(static_cast<int32_t>(std::strtol(values[2].c_str(), nullptr, 10)));
    request.hostIp = values[3];
    request.port = std::strtol(values[4].c_str(), nullptr, 10);
    if (request.port == 0) {
        logAt(1, "xfer: invalid xfer port" + printable(values[4]));
        return MERX_ERR_INVALID_PARAMETER;
    }
    // The archive comes only from the host that asks, or from one the administrator allows.
    if (request.hostIp != peerIp && !hostAllowed(request.hostIp, setting(kAllowedHostsKey))) {
        logAt(3, "xfer: host address " + printable(request.hostIp) + " refused");
        return EACCES;
    }
    if (int e = requestedRunAs(datastream, request.user, plan.runAs); e != 0) {
        logAt(3, "xfer: invalid username");
        return e;
    }
    return checkPeerMayRunAs(peer, plan.runAs, request.user, "xfer: ");
}

// Makes the new working directory and owns it; 0, or the error (logged).
int createOwnedCwd(AeCwdManager& cwd, const TransferRequest& request, uint32_t& handle) {
    // Made and owned in one step, so that a launch naming the new handle cannot take it mid-transfer.
    PthreadMutexGuard guard(&cwd.mutex());
    if (cwd.create_ae_cwd(request.heDeid, request.hePid, request.user, request.aeDeid, handle) != 0) {
        int e = errno;
        logAt(3, std::string("create_ae_cwd failed: ") + std::strerror(e));
        return e;
    }
    bool owned = cwd.claimAeCwd(handle, cwd.hostCwdName(request.heDeid, request.hePid, request.user));
    assert(owned && "a new handle has no owner");
    (void)owned;
    return 0;
}

// Everything but the output pipe, prepared before the fork; 0, or the error (logged).
int prepareTransfer(const GDSDatastream& datastream, const TransferRequest& request, const std::string& cwdPath,
                    TransferPlan& plan) {
    std::string hostCommand = setting("he_tar_command");
    bool anyFile = false;
    for (const Ptr<GDSVariable>& v : datastream) {
        if (v->identifier() != MERXD_CMD_XFER_FILE) continue;
        hostCommand += " " + textOf(*v);
        anyFile = true;
    }
    if (!anyFile) {
        logAt(1, "xfer: no files specified");
        return MERX_ERR_INVALID_PARAMETER;
    }
    plan.words = splitCommandWords(setting("ae_tar_command"));
    if (plan.words.empty()) {
        logAt(3, "xfer: empty ae_tar_command");
        return MERX_ERR_XFER_FAILED;
    }
    for (std::string& w : plan.words) plan.argv.push_back(w.data());
    plan.argv.push_back(nullptr);
    plan.programName = textOf(*datastream[0]);
    plan.cwdPath = cwdPath;
    appendVariable(plan.beginRequest, MERXD_CMD_BEGIN_XFER, hostCommand.c_str(), true);
    plan.host.sin_family = AF_INET;
    plan.host.sin_port = htons(static_cast<uint16_t>(request.port));
    plan.haveAddress = request.port > 0 && request.port < 65536 &&
                       inet_pton(AF_INET, request.hostIp.c_str(), &plan.host.sin_addr) == 1;
    plan.replyWaitMs = childReplyWaitMs(settingInt("merxd_receive_timeout"));
    plan.log = captureChildLog();
    return 0;
}

}  // namespace

bool awaitTransferChild(AeProcess& record, pid_t pid, PipeLineLogger& extractorOutput, int& status) {
    Thread* self = Thread::self();
    bool killed = false;
    while (record.status != AeProcess::ENDED) {
        // Waits in slices so that a daemon shutting down ends a transfer stalled on its host; while
        // the extractor's output is open, each slice is a wait for its next line.
        int rc;
        if (extractorOutput.open()) {
            record.mutex.Unlock(true);
            rc = extractorOutput.pump(1000) ? 0 : ETIMEDOUT;
            record.mutex.Lock();
        } else {
            // A second from now: a deadline on a whole second would make some slices last no time.
            struct timespec deadline;
            clock_gettime(CLOCK_REALTIME, &deadline);
            deadline.tv_sec += 1;
            rc = pthread_cond_timedwait(&record.childExitedCondition, record.mutex.native(), &deadline);
        }
        if (rc != 0 && rc != ETIMEDOUT) {
            logAt(1, std::string("xfer: childExitedCondition failure - ") + std::strerror(rc));
            return false;
        }
        if (!killed && self != nullptr && self->isThreadStopping()) {
            kill(pid, SIGKILL);
            killed = true;
        }
        // Reaped without a word to this record: an exit command for host 0/0 removed it meanwhile. While
        // the record is in the table, the signal thread that reaped the child records its end, however
        // long after the reaping that comes; the record is taken out only with the table's mutex, which
        // the signal thread holds until it has this record's, held here.
        if (record.status != AeProcess::ENDED && rc == ETIMEDOUT && !record.listed && kill(pid, 0) != 0 &&
            errno == ESRCH)
            break;
    }
    status = record.status == AeProcess::ENDED ? record.exitCode.load() : -1;
    return true;
}

Ptr<MERXCmdReply> BECmd_xfer::execute() {
    TransferPlan plan;
    TransferRequest request;
    if (int e = readTransferRequest(datastream, socket->peerIp(), peer, request, plan); e != 0) return fail(*this, e);
    AeCwdManager& cwd = aeCwdManager();
    uint32_t handle = 0;
    if (int e = createOwnedCwd(cwd, request, handle); e != 0) return fail(*this, e);
    // Owned until the transfer answers; then the directory stays, success or not, and the handle is
    // free for the launch that names it.
    struct HandOver {
        AeCwdManager& cwd;
        uint32_t handle;
        ~HandOver() { cwd.disownAeCwd(handle); }
    } handOver{cwd, handle};
    if (int e = prepareTransfer(datastream, request, cwd.pathOf(handle), plan); e != 0) return fail(*this, e);
    norda::UniqueFd cwdFd = cwd.openAeCwd(handle, plan.runAs.uid);
    if (!cwdFd) return fail(*this, errno);
    plan.cwdFd = cwdFd.get();
    norda::PipeEnds output;
    if (!norda::openPipe(output)) {
        int e = errno;
        logAt(3, std::string("xfer: pipe: ") + std::strerror(e));
        return fail(*this, e);
    }
    PipeLineLogger extractorOutput(std::move(output.read), 5, "xfer: extractor: ");
    plan.outputFd = output.write.get();

    LockedFork locked;
    AeProcessTable& table = locked.table();
    pid_t pid = locked.fork(runTransferChild, plan);
    output.write.reset();
    if (pid < 0) {
        int e = errno;
        logAt(3, std::string("xfer: fork: ") + std::strerror(e));
        return fail(*this, e);
    }
    Ptr<BeProcess> transferRecord(new BeProcess(request.aeDeid, static_cast<uint64_t>(pid)));
    transferRecord->runUid = runUid(plan.runAs);
    Ptr<AeProcess> record(transferRecord);
    record->status = AeProcess::RUNNING;
    table.addAeProcess(record);
    PthreadMutexGuard recordGuard(&record->mutex);
    locked.unlockTable();
    int status = -1;
    if (!awaitTransferChild(*record, pid, extractorOutput, status)) return fail(*this, MERX_ERR_INVALID_PARAMETER);
    recordGuard.unlock();
    extractorOutput.finish();
    {
        PthreadMutexGuard guard(&table.mutex);
        table.rmvAeProcess(record);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        logAt(3, "xfer: ae tar process exited with status=" + std::to_string(status));
        return fail(*this, MERX_ERR_XFER_FAILED);
    }
    Ptr<MERXCmdReply> reply(new MERXCmdReply(*this, 0, 0));
    reply->datastream.push_back(Ptr<GDSVariable>(new GDSVariable(MERXD_CWD_HANDLE, std::to_string(handle).c_str())));
    return reply;
}

}  // namespace amerxd
