// Launch: check the request, make the record and directory, connect the output monitors, fork.
#include "be_cmd_exec.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ae_cwd_manager.h"
#include "ae_process.h"
#include "allowed_hosts.h"
#include "be_process.h"
#include "be_stdio_monitor.h"
#include "framework.h"
#include "gds_ids.h"
#include "launch_child.h"
#include "log.h"
#include "merx_errors.h"
#include "numa_placement.h"
#include "request_values.h"
#include "user_lookup.h"

namespace amerxd {
namespace {

// Descriptors of one launch until they are handed on; whatever is still held is closed.
struct Pipes {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int go[2] = {-1, -1};
    ~Pipes() {
        for (int* p : {out, err, go})
            for (int i = 0; i < 2; ++i)
                if (p[i] >= 0) close(p[i]);
    }
};

Ptr<MERXCmdReply> fail(const MERXCmd& request, int err) {
    return Ptr<MERXCmdReply>(new MERXCmdReply(request, -1, err));
}

// Starts the forwarding of one stream; false (logged, errno set) when the host cannot be reached.
bool startMonitor(const char* name, int streamId, const std::string& ip, int port, int pipeFd[2], uint32_t aeDeid,
                  BEStdioMonitor*& monitor, int& err) {
    Ptr<GDSSocketClient> connection;
    try {
        connection = new GDSSocketClient(ip.c_str(), port);
    } catch (const GDSSocket::Error& e) {
        logAt(3, std::string(name) + " " + e.what());
        err = e.errnum;
        return false;
    }
    logAt(6, std::string(name) + " connected to " + connection->peerAddress() + " on socket " +
                 std::to_string(connection->fd()));
    monitor = new BEStdioMonitor(Ptr<GDSSocket>(connection), pipeFd[0], streamId, aeDeid, 0);
    pipeFd[0] = -1;  // the monitor owns it now
    monitor->setName(name);
    monitor->_autodelete = true;
    monitor->setJoinable(false);
    monitor->start();
    return true;
}

}  // namespace

Ptr<MERXCmdReply> BECmd_execPgm::execute() {
    LaunchPlan plan;
    plan.coreLimit = std::strtol(setting("child_rlimit_core").c_str(), nullptr, 10);
    if (datastream.empty() || textOf(*datastream[0]).empty()) {
        logAt(1, "exec: missing program name");
        return fail(*this, MERX_ERR_INVALID_PARAMETER);
    }
    std::string text;
    if (!findText(datastream, MERXD_AE_DEID, text)) {
        logAt(1, "exec: missing ae_deid");
        return fail(*this, MERX_ERR_INVALID_PARAMETER);
    }
    uint32_t aeDeid = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
    int node = -1;
    if (get_affinity(aeDeid, node) != 0) return fail(*this, errno);
    std::string numaEntry = "MERX_HYBRID_INTERNAL_NUMA_NODE=" + std::to_string(node);
    datastream.push_back(Ptr<GDSVariable>(new GDSVariable(MERXD_CMD_EXEC_ENV, numaEntry.c_str())));
    if (!findText(datastream, MERXD_HE_DEID, text)) {
        logAt(1, "exec: missing he_deid");
        return fail(*this, MERX_ERR_INVALID_PARAMETER);
    }
    uint32_t heDeid = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
    if (!findText(datastream, MERXD_HE_PID, text)) {
        logAt(1, "exec: missing he_pid");
        return fail(*this, MERX_ERR_INVALID_PARAMETER);
    }
    int32_t hePid = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));

    std::string user = "root";
    if (int e = requestedRunAs(datastream, user, plan.runAs); e != 0) {
        logAt(3, "exec: invalid username");
        return fail(*this, e);
    }
    uint32_t handle = 0;
    if (findText(datastream, MERXD_CWD_HANDLE, text))
        handle = static_cast<uint32_t>(std::strtol(text.c_str(), nullptr, 10));
    std::string hostDir;
    // A handle from a file transfer is taken over only below this launch's own host directory and only when
    // no other launch owns it; checking and taking are one step, so that of two launches naming it one wins.
    if (handle != 0 && (!aeCwdManager().checkedHostCwdName(heDeid, static_cast<uint64_t>(static_cast<uint32_t>(hePid)),
                                                           user, hostDir) ||
                        !aeCwdManager().claimAeCwd(handle, hostDir))) {
        logAt(3, "exec: working directory handle " + std::to_string(handle) + " not usable");
        return fail(*this, MERX_ERR_INVALID_PARAMETER);
    }
    int status = 0;
    Ptr<BeProcess> record(
        new BeProcess(status, heDeid, static_cast<uint64_t>(static_cast<uint32_t>(hePid)), aeDeid, user, handle));
    // A handle taken over from a transfer goes back untouched when the launch fails.
    struct GiveBack {
        Ptr<BeProcess>& record;
        uint32_t handle;
        bool launched = false;
        ~GiveBack() {
            if (launched || handle == 0) return;
            record->cwdHandle = 0;
            aeCwdManager().disownAeCwd(handle);
        }
    } giveBack{record, handle};
    if (status != 0) return fail(*this, status);

    std::vector<const char*> args, env;
    std::string hostIp;
    bool haveIp = false;
    long hostPort = -1;
    for (const Ptr<GDSVariable>& v : datastream) {
        uint16_t id = v->identifier();
        if (id == MERXD_CMD_EXEC || id == MERXD_CMD_EXEC_ARG)
            args.push_back(v->text());
        else if (id == MERXD_CMD_EXEC_ENV)
            env.push_back(v->text());
        else if (id == MERXD_HE_IP) {
            hostIp = textOf(*v);
            haveIp = true;
        } else if (id == MERXD_HE_PORT)
            hostPort = std::strtol(v->text(), nullptr, 10);
    }
    if (hostPort == 0 || !haveIp) {
        logAt(1, "exec: missing hmerxd ip address");
        return fail(*this, MERX_ERR_INVALID_PARAMETER);
    }
    // Output and reports go only to the host that asks, or to one the administrator allows.
    if (hostIp != socket->peerIp() && !hostAllowed(hostIp, setting(kAllowedHostsKey))) {
        logAt(3, "exec: host address " + printable(hostIp) + " refused");
        return fail(*this, EACCES);
    }
    int port = hostPort > 65535 || hostPort < -1 ? 65536 : static_cast<int>(hostPort);

    Pipes pipes;
    BEStdioMonitor* outMonitor = nullptr;
    BEStdioMonitor* errMonitor = nullptr;
    int err = 0;
    if (pipe2(pipes.out, O_CLOEXEC) != 0) {
        err = errno;
        logAt(3, std::string("exec: pipe(stdout): ") + std::strerror(err));
        return fail(*this, err);
    }
    plan.stdoutPipe[1] = pipes.out[1];
    if (!startMonitor("StdoutMon", MERXD_CMD_STDOUT, hostIp, port, pipes.out, aeDeid, outMonitor, err))
        return fail(*this, err);
    if (pipe2(pipes.err, O_CLOEXEC) != 0) {
        err = errno;
        logAt(3, std::string("exec: pipe(stderr): ") + std::strerror(err));
        return fail(*this, err);
    }
    plan.stderrPipe[1] = pipes.err[1];
    if (!startMonitor("StderrMon", MERXD_CMD_STDERR, hostIp, port, pipes.err, aeDeid, errMonitor, err))
        return fail(*this, err);
    if (pipe2(pipes.go, O_CLOEXEC) != 0) {
        err = errno;
        logAt(3, std::string("exec: pipe: ") + std::strerror(err));
        return fail(*this, err);
    }

    // Everything the child needs, read now: the child must not take any lock another thread held.
    plan.program = datastream[0]->text();
    prepareVectors(plan, args, env);
    plan.cwdPathBeforeRename = aeCwdManager().pathOf(record->cwdHandle);
    plan.goPipe[0] = pipes.go[0];
    plan.goPipe[1] = pipes.go[1];
    plan.affinity = prepareAffinity(node);
    plan.heDeid = heDeid;
    plan.hePid = static_cast<uint32_t>(hePid);
    plan.aeDeid = aeDeid;
    plan.replyTimeout = settingInt("merxd_receive_timeout");
    long reportPort = std::strtol(setting("hmerxd_port").c_str(), nullptr, 10);
    plan.reportAddress.sin_family = AF_INET;
    plan.reportAddress.sin_port = htons(static_cast<uint16_t>(reportPort));
    // The host address is dotted by now (checked above); only the port can be out of range.
    plan.haveReportAddress =
        reportPort > 0 && reportPort < 65536 && inet_pton(AF_INET, hostIp.c_str(), &plan.reportAddress.sin_addr) == 1;
    plan.log = captureChildLog();

    AeProcessTable& table = aeProcessTable();
    PthreadMutexGuard tableGuard(&table.mutex);
    AeCwdManager& cwd = aeCwdManager();
    cwd.mutex().Lock();
    Log::lockMutex();
    pid_t pid = fork();
    if (pid == 0) runLaunchChild(plan);
    cwd.mutex().Unlock(true);
    Log::unlockMutex();
    if (pid < 0) {
        err = errno;
        logAt(3, std::string("exec: fork: ") + std::strerror(err));
        return fail(*this, err);
    }
    // Made a group leader from here too, so that the group can be killed before the child runs.
    setpgid(pid, pid);
    record->status = AeProcess::RUNNING;
    record->aePid = static_cast<uint64_t>(pid);
    record->hostIp = socket->peerIp();
    table.addAeProcess(Ptr<AeProcess>(record));
    outMonitor->setPid(static_cast<uint64_t>(pid));
    errMonitor->setPid(static_cast<uint64_t>(pid));
    close(pipes.out[1]);
    pipes.out[1] = -1;
    close(pipes.err[1]);
    pipes.err[1] = -1;
    close(pipes.go[0]);
    pipes.go[0] = -1;
    if (cwd.rename_ae_cwd(record->cwdHandle, static_cast<uint64_t>(pid)) != 0) {
        err = errno;
        if (killpg(pid, SIGKILL) != 0) kill(pid, SIGKILL);
        table.rmvAeProcess(Ptr<AeProcess>(record));
        return fail(*this, err);
    }
    giveBack.launched = true;
    const char go = 'g';
    ssize_t written = write(pipes.go[1], &go, 1);
    (void)written;
    tableGuard.unlock();
    Ptr<MERXCmdReply> reply(new MERXCmdReply(*this, 0, 0));
    reply->datastream.push_back(Ptr<GDSVariable>(new GDSVariable(MERXD_AE_PID, std::to_string(pid).c_str())));
    return reply;
}

}  // namespace amerxd
