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
#include "child_wire.h"
#include "framework.h"
#include "gds_ids.h"
#include "launch_child.h"
#include "locked_fork.h"
#include "log.h"
#include "merx_errors.h"
#include "numa_placement.h"
#include "request_values.h"
#include "user_lookup.h"

namespace amerxd {
namespace {

// Descriptors of one launch until they are handed on; whatever is still held is closed.
struct Pipes {
    norda::PipeEnds out, err, go;
};

Ptr<MERXCmdReply> fail(const MERXCmd& request, int err) {
    return Ptr<MERXCmdReply>(new MERXCmdReply(request, -1, err));
}

// Starts the forwarding of one stream; false (logged, errno set) when the host cannot be reached.
bool startMonitor(const char* name, int streamId, const std::string& ip, int port, norda::UniqueFd& readEnd,
                  uint32_t aeDeid, BEStdioMonitor*& monitor, int& err) {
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
    // The monitor owns the read end from here.
    monitor = new BEStdioMonitor(Ptr<GDSSocket>(connection), readEnd.release(), streamId, aeDeid, 0);
    monitor->setName(name);
    monitor->_autodelete = true;
    monitor->setJoinable(false);
    monitor->start();
    return true;
}

// What a launch request names, read and checked.
struct LaunchRequest {
    uint32_t aeDeid = 0;
    uint32_t heDeid = 0;
    int32_t hePid = 0;
    int node = -1;
    std::string user = "root";
    uint32_t handle = 0;
    std::vector<const char*> args, env;
    std::string hostIp;
    int port = -1;
};

// The processes' identities, the NUMA node and the user; 0, or the error to answer with (logged).
int readIdentities(GDSDatastream& datastream, const PeerIdentity& peer, LaunchRequest& request, LaunchPlan& plan) {
    if (datastream.empty() || textOf(*datastream[0]).empty()) {
        logAt(1, "exec: missing program name");
        return MERX_ERR_INVALID_PARAMETER;
    }
    std::string text;
    if (!findText(datastream, MERXD_AE_DEID, text)) {
        logAt(1, "exec: missing ae_deid");
        return MERX_ERR_INVALID_PARAMETER;
    }
    request.aeDeid = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
    if (get_affinity(request.aeDeid, request.node) != 0) return errno;
    std::string numaEntry = "MERX_HYBRID_INTERNAL_NUMA_NODE=" + std::to_string(request.node);
    datastream.push_back(Ptr<GDSVariable>(new GDSVariable(MERXD_CMD_EXEC_ENV, numaEntry.c_str())));
    if (!findText(datastream, MERXD_HE_DEID, text)) {
        logAt(1, "exec: missing he_deid");
        return MERX_ERR_INVALID_PARAMETER;
    }
    request.heDeid = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
    if (!findText(datastream, MERXD_HE_PID, text)) {
        logAt(1, "exec: missing he_pid");
        return MERX_ERR_INVALID_PARAMETER;
    }
    request.hePid = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
    if (int e = requestedRunAs(datastream, request.user, plan.runAs); e != 0) {
        logAt(3, "exec: invalid username");
        return e;
    }
    if (int e = checkPeerMayRunAs(peer, plan.runAs, request.user, "exec: "); e != 0) return e;
    if (findText(datastream, MERXD_CWD_HANDLE, text))
        request.handle = static_cast<uint32_t>(std::strtol(text.c_str(), nullptr, 10));
    return 0;
}

// Arguments, environment and the host that gets the output; 0, or the error to answer with (logged).
int readOutputHost(const GDSDatastream& datastream, const std::string& peerIp, LaunchRequest& request) {
    bool haveIp = false;
    long hostPort = -1;
    for (const Ptr<GDSVariable>& v : datastream) {
        uint16_t id = v->identifier();
        if (id == MERXD_CMD_EXEC || id == MERXD_CMD_EXEC_ARG)
            request.args.push_back(v->text());
        else if (id == MERXD_CMD_EXEC_ENV)
            request.env.push_back(v->text());
        else if (id == MERXD_HE_IP) {
            request.hostIp = textOf(*v);
            haveIp = true;
        } else if (id == MERXD_HE_PORT)
            hostPort = std::strtol(v->text(), nullptr, 10);
    }
    if (hostPort == 0 || !haveIp) {
        logAt(1, "exec: missing hmerxd ip address");
        return MERX_ERR_INVALID_PARAMETER;
    }
    // Output and reports go only to the host that asks, or to one the administrator allows.
    if (request.hostIp != peerIp && !hostAllowed(request.hostIp, setting(kAllowedHostsKey))) {
        logAt(3, "exec: host address " + printable(request.hostIp) + " refused");
        return EACCES;
    }
    request.port = hostPort > 65535 || hostPort < -1 ? 65536 : static_cast<int>(hostPort);
    return 0;
}

// A pipe; 0, or the error, logged after "exec: " and `what`.
int openPipeLogged(norda::PipeEnds& ends, const char* what) {
    if (norda::openPipe(ends)) return 0;
    int err = errno;
    logAt(3, std::string("exec: ") + what + ": " + std::strerror(err));
    return err;
}

// The output pipes with their monitors, and the pipe that lets the child go; 0, or the error (logged).
int openPipes(const LaunchRequest& request, Pipes& pipes, LaunchPlan& plan, BEStdioMonitor*& outMonitor,
              BEStdioMonitor*& errMonitor) {
    struct Stream {
        const char* pipeName;
        const char* monitorName;
        int streamId;
        norda::PipeEnds& ends;
        int& childEnd;
        BEStdioMonitor*& monitor;
    } streams[] = {
        {"pipe(stdout)", "StdoutMon", MERXD_CMD_STDOUT, pipes.out, plan.stdoutPipe[1], outMonitor},
        {"pipe(stderr)", "StderrMon", MERXD_CMD_STDERR, pipes.err, plan.stderrPipe[1], errMonitor},
    };
    for (Stream& s : streams) {
        if (int err = openPipeLogged(s.ends, s.pipeName); err != 0) return err;
        s.childEnd = s.ends.write.get();
        int err = 0;
        if (!startMonitor(s.monitorName, s.streamId, request.hostIp, request.port, s.ends.read, request.aeDeid,
                          s.monitor, err))
            return err;
    }
    return openPipeLogged(pipes.go, "pipe");
}

// Everything the child needs, read now: the child must not take any lock another thread held.
void preparePlan(const GDSDatastream& datastream, const LaunchRequest& request, uint32_t cwdHandle, const Pipes& pipes,
                 LaunchPlan& plan) {
    plan.program = datastream[0]->text();
    prepareVectors(plan, request.args, request.env);
    plan.cwdPathBeforeRename = aeCwdManager().pathOf(cwdHandle);
    plan.goPipe[0] = pipes.go.read.get();
    plan.goPipe[1] = pipes.go.write.get();
    plan.affinity = prepareAffinity(request.node);
    plan.heDeid = request.heDeid;
    plan.hePid = static_cast<uint32_t>(request.hePid);
    plan.aeDeid = request.aeDeid;
    plan.replyWaitMs = childReplyWaitMs(settingInt("merxd_receive_timeout"));
    long reportPort = std::strtol(setting("hmerxd_port").c_str(), nullptr, 10);
    plan.reportAddress.sin_family = AF_INET;
    plan.reportAddress.sin_port = htons(static_cast<uint16_t>(reportPort));
    // The host address is dotted by now (checked above); only the port can be out of range.
    plan.haveReportAddress = reportPort > 0 && reportPort < 65536 &&
                             inet_pton(AF_INET, request.hostIp.c_str(), &plan.reportAddress.sin_addr) == 1;
    plan.log = captureChildLog();
}

// Forks the child and records it; the child waits until its directory carries its pid. The pid, or -1
// with `err` set (logged where the launch itself failed).
pid_t startChild(LaunchPlan& plan, Pipes& pipes, Ptr<BeProcess>& record, const std::string& peerIp,
                 BEStdioMonitor* outMonitor, BEStdioMonitor* errMonitor, int& err) {
    LockedFork locked;
    AeProcessTable& table = locked.table();
    pid_t pid = locked.fork(runLaunchChild, plan);
    if (pid < 0) {
        err = errno;
        logAt(3, std::string("exec: fork: ") + std::strerror(err));
        return -1;
    }
    // Made a group leader from here too, so that the group can be killed before the child runs.
    setpgid(pid, pid);
    record->status = AeProcess::RUNNING;
    record->aePid = static_cast<uint64_t>(pid);
    record->hostIp = peerIp;
    record->runUid = runUid(plan.runAs);
    table.addAeProcess(Ptr<AeProcess>(record));
    outMonitor->setPid(static_cast<uint64_t>(pid));
    errMonitor->setPid(static_cast<uint64_t>(pid));
    pipes.out.write.reset();
    pipes.err.write.reset();
    pipes.go.read.reset();
    if (aeCwdManager().rename_ae_cwd(record->cwdHandle, static_cast<uint64_t>(pid)) != 0) {
        err = errno;
        if (killpg(pid, SIGKILL) != 0) kill(pid, SIGKILL);
        table.rmvAeProcess(Ptr<AeProcess>(record));
        return -1;
    }
    const char go = 'g';
    ssize_t written = write(pipes.go.write.get(), &go, 1);
    (void)written;
    return pid;
}

}  // namespace

Ptr<MERXCmdReply> BECmd_execPgm::execute() {
    LaunchPlan plan;
    plan.coreLimit = std::strtol(setting("child_rlimit_core").c_str(), nullptr, 10);
    LaunchRequest request;
    if (int e = readIdentities(datastream, peer, request, plan); e != 0) return fail(*this, e);
    uint32_t handle = request.handle;
    uint64_t hePid = static_cast<uint64_t>(static_cast<uint32_t>(request.hePid));
    std::string hostDir;
    // A handle from a file transfer is taken over only below this launch's own host directory and only when
    // no other launch owns it; checking and taking are one step, so that of two launches naming it one wins.
    if (handle != 0 && (!aeCwdManager().checkedHostCwdName(request.heDeid, hePid, request.user, hostDir) ||
                        !aeCwdManager().claimAeCwd(handle, hostDir))) {
        logAt(3, "exec: working directory handle " + std::to_string(handle) + " not usable");
        return fail(*this, MERX_ERR_INVALID_PARAMETER);
    }
    int status = 0;
    Ptr<BeProcess> record(new BeProcess(status, request.heDeid, hePid, request.aeDeid, request.user, handle));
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
    // Checked once here and handed to the child, which changes its owner and enters it by this descriptor.
    norda::UniqueFd cwdFd = aeCwdManager().openAeCwd(record->cwdHandle, plan.runAs.uid);
    if (!cwdFd) return fail(*this, errno);
    plan.cwdFd = cwdFd.get();
    if (int e = readOutputHost(datastream, socket->peerIp(), request); e != 0) return fail(*this, e);

    Pipes pipes;
    BEStdioMonitor* outMonitor = nullptr;
    BEStdioMonitor* errMonitor = nullptr;
    if (int e = openPipes(request, pipes, plan, outMonitor, errMonitor); e != 0) return fail(*this, e);
    preparePlan(datastream, request, record->cwdHandle, pipes, plan);
    int err = 0;
    pid_t pid = startChild(plan, pipes, record, socket->peerIp(), outMonitor, errMonitor, err);
    if (pid < 0) return fail(*this, err);
    giveBack.launched = true;
    Ptr<MERXCmdReply> reply(new MERXCmdReply(*this, 0, 0));
    reply->datastream.push_back(Ptr<GDSVariable>(new GDSVariable(MERXD_AE_PID, std::to_string(pid).c_str())));
    return reply;
}

}  // namespace amerxd
