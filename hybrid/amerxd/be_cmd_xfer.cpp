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
#include "gds_ids.h"
#include "log.h"
#include "merx_errors.h"
#include "request_values.h"
#include "thread.h"
#include "user_lookup.h"

namespace amerxd {
namespace {

// Everything the transfer child needs, prepared before the fork.
struct TransferPlan {
    std::string cwdPath;
    RunAs runAs;
    bool haveAddress = false;
    sockaddr_in host = {};
    std::vector<uint8_t> beginRequest;  // MERXD_CMD_BEGIN_XFER with the host command, encoded
    std::vector<std::string> words;
    std::vector<char*> argv;
    std::string programName;  // the request's first value, for the exec failure line
    int replyTimeout = 15;
    int outputFd = -1;  // the extractor's standard output and error, read into the daemon's log
    ChildLog log;
};

Ptr<MERXCmdReply> fail(const MERXCmd& request, int err) {
    return Ptr<MERXCmdReply>(new MERXCmdReply(request, -1, err));
}

[[noreturn]] void runTransferChild(TransferPlan& plan) {
    char pid[24];
    unsignedText(pid, static_cast<unsigned long long>(getpid()));
    childLogLine(plan.log, 5, {"xfer: [", pid, "] tar receive/extract starting "});
    const char* dir = plan.cwdPath.c_str();
    if (plan.runAs.asRoot) {
        char uid[24], gid[24];
        decimalText(uid, static_cast<int>(plan.runAs.uid));
        decimalText(gid, static_cast<int>(plan.runAs.gid));
        if (chown(dir, plan.runAs.uid, plan.runAs.gid) != 0) {
            childLogLine(plan.log, 1, {"chown_directory(", dir, ",", uid, ",", gid, ") failed: ", errorName(errno)});
            _exit(1);
        }
        childLogLine(plan.log, 7, {"chown_directory(", dir, ",", uid, ",", gid, ") successful"});
    }
    if (chdir(dir) != 0) {
        childLogLine(plan.log, 1, {"chdir(", dir, " failed: ", errorName(errno)});
        _exit(1);
    }
    childLogLine(plan.log, 7, {"chdir(", dir, " successful"});
    if (plan.runAs.setGroups && setgroups(plan.runAs.groups.size(), plan.runAs.groups.data()) != 0) {
        childLogLine(plan.log, 3, {"setgroups: ", errorName(errno)});
        _exit(1);
    }
    if (plan.runAs.gid != 0 && setgid(plan.runAs.gid) != 0) {
        childLogLine(plan.log, 3, {"setgid: ", errorName(errno)});
        _exit(1);
    }
    if (plan.runAs.uid != 0 && setuid(plan.runAs.uid) != 0) {
        childLogLine(plan.log, 3, {"setuid: ", errorName(errno)});
        _exit(1);
    }
    int err = EADDRNOTAVAIL;
    int fd = plan.haveAddress ? childConnect(plan.host, err) : -1;
    if (fd < 0) {
        childLogLine(plan.log, 7, {"xfer: ", errorName(err)});
        _exit(1);
    }
    // The host's answer is not examined, but the archive follows it on the same connection: however
    // long the host takes to start its archiver, its answer is awaited before the extractor starts.
    if (childSendAll(fd, plan.beginRequest.data(), plan.beginRequest.size(), err)) {
        struct pollfd ready = {fd, POLLIN, 0};
        while (poll(&ready, 1, -1) < 0 && errno == EINTR) {}
        childReadReply(fd, plan.replyTimeout * 1000, err);
    }
    dup2(fd, 0);
    close(fd);
    // The extractor runs as the user: its messages reach the daemon's log only through the daemon,
    // which escapes them, never by the log's own descriptor.
    dup2(plan.outputFd, 1);
    dup2(plan.outputFd, 2);
    int logFd = plan.log.fd;
    if (logFd > 3) close_range(3, static_cast<unsigned>(logFd) - 1, 0);
    close_range(static_cast<unsigned>(logFd > 2 ? logFd + 1 : 3), ~0u, 0);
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

Ptr<MERXCmdReply> BECmd_xfer::execute() {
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
            return fail(*this, MERX_ERR_INVALID_PARAMETER);
        }
    }
    uint32_t aeDeid = static_cast<uint32_t>(std::strtoul(values[0].c_str(), nullptr, 0));
    uint32_t heDeid = static_cast<uint32_t>(std::strtoul(values[1].c_str(), nullptr, 0));
    uint64_t hePid = static_cast<uint32_t>(static_cast<int32_t>(std::strtol(values[2].c_str(), nullptr, 10)));
    const std::string& hostIp = values[3];
    long port = std::strtol(values[4].c_str(), nullptr, 10);
    if (port == 0) {
        logAt(1, "xfer: invalid xfer port" + printable(values[4]));
        return fail(*this, MERX_ERR_INVALID_PARAMETER);
    }
    // The archive comes only from the host that asks, or from one the administrator allows.
    if (hostIp != socket->peerIp() && !hostAllowed(hostIp, setting(kAllowedHostsKey))) {
        logAt(3, "xfer: host address " + printable(hostIp) + " refused");
        return fail(*this, EACCES);
    }

    TransferPlan plan;
    std::string user = "root";
    if (int e = requestedRunAs(datastream, user, plan.runAs); e != 0) {
        logAt(3, "xfer: invalid username");
        return fail(*this, e);
    }
    AeCwdManager& cwd = aeCwdManager();
    uint32_t handle = 0;
    {
        // Made and owned in one step, so that a launch naming the new handle cannot take it mid-transfer.
        PthreadMutexGuard guard(&cwd.mutex());
        if (cwd.create_ae_cwd(heDeid, hePid, user, aeDeid, handle) != 0) {
            int e = errno;
            logAt(3, std::string("create_ae_cwd failed: ") + std::strerror(e));
            return fail(*this, e);
        }
        bool owned = cwd.claimAeCwd(handle, cwd.hostCwdName(heDeid, hePid, user));
        assert(owned && "a new handle has no owner");
        (void)owned;
    }
    // Owned until the transfer answers; then the directory stays, success or not, and the handle is
    // free for the launch that names it.
    struct HandOver {
        AeCwdManager& cwd;
        uint32_t handle;
        ~HandOver() { cwd.disownAeCwd(handle); }
    } handOver{cwd, handle};
    std::string hostCommand = setting("he_tar_command");
    bool anyFile = false;
    for (const Ptr<GDSVariable>& v : datastream) {
        if (v->identifier() != MERXD_CMD_XFER_FILE) continue;
        hostCommand += " " + textOf(*v);
        anyFile = true;
    }
    if (!anyFile) {
        logAt(1, "xfer: no files specified");
        return fail(*this, MERX_ERR_INVALID_PARAMETER);
    }
    plan.words = splitCommandWords(setting("ae_tar_command"));
    if (plan.words.empty()) {
        logAt(3, "xfer: empty ae_tar_command");
        return fail(*this, MERX_ERR_XFER_FAILED);
    }
    for (std::string& w : plan.words) plan.argv.push_back(w.data());
    plan.argv.push_back(nullptr);
    plan.programName = textOf(*datastream[0]);
    plan.cwdPath = cwd.pathOf(handle);
    appendVariable(plan.beginRequest, MERXD_CMD_BEGIN_XFER, hostCommand.c_str(), true);
    plan.host.sin_family = AF_INET;
    plan.host.sin_port = htons(static_cast<uint16_t>(port));
    plan.haveAddress = port > 0 && port < 65536 && inet_pton(AF_INET, hostIp.c_str(), &plan.host.sin_addr) == 1;
    plan.replyTimeout = settingInt("merxd_receive_timeout");
    plan.log = captureChildLog();
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        int e = errno;
        logAt(3, std::string("xfer: pipe: ") + std::strerror(e));
        return fail(*this, e);
    }
    PipeLineLogger extractorOutput(output[0], 5, "xfer: extractor: ");
    plan.outputFd = output[1];

    AeProcessTable& table = aeProcessTable();
    PthreadMutexGuard tableGuard(&table.mutex);
    cwd.mutex().Lock();
    Log::lockMutex();
    pid_t pid = fork();
    if (pid == 0) runTransferChild(plan);
    cwd.mutex().Unlock(true);
    Log::unlockMutex();
    close(output[1]);
    if (pid < 0) {
        int e = errno;
        logAt(3, std::string("xfer: fork: ") + std::strerror(e));
        return fail(*this, e);
    }
    Ptr<AeProcess> record(new BeProcess(aeDeid, static_cast<uint64_t>(pid)));
    record->status = AeProcess::RUNNING;
    table.addAeProcess(record);
    PthreadMutexGuard recordGuard(&record->mutex);
    tableGuard.unlock();
    Thread* self = Thread::self();
    bool killed = false;
    bool goneBefore = false;
    while (record->status != AeProcess::ENDED) {
        // Waits in slices so that a daemon shutting down ends a transfer stalled on its host; while
        // the extractor's output is open, each slice is a wait for its next line.
        int rc;
        if (extractorOutput.open()) {
            record->mutex.Unlock(true);
            rc = extractorOutput.pump(1000) ? 0 : ETIMEDOUT;
            record->mutex.Lock();
        } else {
            struct timespec deadline = {time(nullptr) + 1, 0};
            rc = pthread_cond_timedwait(&record->childExitedCondition, record->mutex.native(), &deadline);
        }
        if (rc != 0 && rc != ETIMEDOUT) {
            logAt(1, std::string("xfer: childExitedCondition failure - ") + std::strerror(rc));
            return fail(*this, MERX_ERR_INVALID_PARAMETER);
        }
        if (!killed && self != nullptr && self->isThreadStopping()) {
            kill(pid, SIGKILL);
            killed = true;
        }
        // Reaped without a word to this record: an exit command for host 0/0 removed it meanwhile. A child
        // just reaped is gone a moment before the signal thread records its end, so only a child still
        // unrecorded one slice later counts as forgotten.
        if (record->status != AeProcess::ENDED && rc == ETIMEDOUT) {
            bool gone = kill(pid, 0) != 0 && errno == ESRCH;
            if (gone && goneBefore) break;
            goneBefore = gone;
        }
    }
    int status = record->status == AeProcess::ENDED ? record->exitCode.load() : -1;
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
