// The launched program's child process: wait for the parent, enter the working directory, switch
// user, bind to the NUMA node, exec. On failure it reports to the host daemon itself and ends.
#include "launch_child.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "child_wire.h"
#include "gds_ids.h"
#include "locked_fork.h"
#include "merx_errors.h"
#include "support/file_io.h"

namespace amerxd {
namespace {

constexpr const char kPlaceholder[] = "$AE_CWD";
constexpr size_t kPlaceholderLength = sizeof kPlaceholder - 1;

size_t placeholderCount(const char* text) {
    size_t n = 0;
    for (const char* p = strstr(text, kPlaceholder); p != nullptr; p = strstr(p + kPlaceholderLength, kPlaceholder))
        ++n;
    return n;
}

[[noreturn]] void failLaunch(LaunchPlan& plan, int error) {
    send_launch_failure(plan, error);
    _exit(0);
}

}  // namespace

char* substituteInto(const char* text, const char* dir, char*& room) {
    const char* hit = strstr(text, kPlaceholder);
    if (hit == nullptr) return const_cast<char*>(text);
    char* out = room;
    char* w = out;
    const char* rest = text;
    size_t dirLength = strlen(dir);
    while (hit != nullptr) {
        memcpy(w, rest, static_cast<size_t>(hit - rest));
        w += hit - rest;
        if (w > out && w[-1] == '/') --w;
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result): the tail copied last brings the terminator
        memcpy(w, dir, dirLength);
        w += dirLength;
        rest = hit + kPlaceholderLength;
        hit = strstr(rest, kPlaceholder);
    }
    size_t tail = strlen(rest);
    memcpy(w, rest, tail + 1);
    room = w + tail + 1;
    return out;
}

void prepareVectors(LaunchPlan& plan, const std::vector<const char*>& args, const std::vector<const char*>& env) {
    size_t room = 0;
    for (const char* a : args) room += strlen(a) + 1 + placeholderCount(a) * sizeof plan.cwdPath;
    for (const char* e : env) room += strlen(e) + 1 + placeholderCount(e) * sizeof plan.cwdPath;
    plan.scratch.assign(room + 1, '\0');
    plan.argv.assign(args.size() + 1, nullptr);
    for (size_t i = 0; i < args.size(); ++i) plan.argv[i] = const_cast<char*>(args[i]);
    plan.envCount = env.size();
    plan.envp.assign(env.size() + 2, nullptr);
    for (size_t i = 0; i < env.size(); ++i) plan.envp[i] = const_cast<char*>(env[i]);
    plan.reportBytes.reserve(512);
}

int send_launch_failure(LaunchPlan& plan, int error) {
    int err = 0;
    int fd = plan.haveReportAddress ? childConnect(plan.reportAddress, err) : -1;
    if (fd < 0) {
        // Without an address the port was out of range: the wire layer's own text for that.
        const char* why = plan.haveReportAddress ? errorName(err) : "invalid ip port";
        childLogLine(plan.log, 2, {"exec dml_status: Socket error: ", why});
        _exit(1);
    }
    char heDeid[24], hePid[24], aeDeid[24], aePid[24], code[24];
    std::vector<uint8_t>& ds = plan.reportBytes;
    ds.clear();  // capacity reserved before the fork: no allocation here
    appendVariable(ds, MERXD_CMD_DML_STATUS, nullptr, false);
    appendVariable(ds, MERXD_HE_DEID, unsignedText(heDeid, plan.heDeid), false);
    appendVariable(ds, MERXD_HE_PID, unsignedText(hePid, plan.hePid), false);
    appendVariable(ds, MERXD_AE_DEID, unsignedText(aeDeid, plan.aeDeid), false);
    appendVariable(ds, MERXD_AE_PID, unsignedText(aePid, static_cast<unsigned long long>(getpid())), false);
    appendVariable(ds, MERXD_CMD_DML_STATUS_CODE, decimalText(code, error), false);
    appendVariable(ds, MERXD_CMD_DML_STATUS_LAUNCH_FAILURE, nullptr, true);
    int rc = -1;
    err = 0;
    if (norda::sendAll(fd, ds.data(), ds.size()))
        rc = childReadReply(fd, plan.replyWaitMs, err);
    else
        err = errno;
    if (rc != 0) {
        char errText[24];
        childLogLine(plan.log, 3, {"exec: send_launch_failure failed, errcode=", decimalText(errText, err)});
    }
    close(fd);
    return rc;
}

namespace {

// The parent says when the directory carries our pid; false when it gave up (it closed the pipe).
bool awaitParent(LaunchPlan& plan) {
    close(plan.goPipe[1]);
    char go = 0;
    ssize_t got = norda::readAll(plan.goPipe[0], &go, 1);
    close(plan.goPipe[0]);
    return got == 1;
}

// The directory's name as the parent renamed it: the part up to its last '-', then our pid.
void nameDirectoryAfterPid(LaunchPlan& plan, const char* pidText) {
    const char* old = plan.cwdPathBeforeRename.c_str();
    const char* dash = strrchr(old, '-');
    size_t keep = dash == nullptr ? 0 : static_cast<size_t>(dash - old) + 1;
    if (dash == nullptr || keep + strlen(pidText) + 1 > sizeof plan.cwdPath) {
        childLogLine(plan.log, 1, {"wait_for_rename_ae_cwd: invalid name ", old});
        failLaunch(plan, MERX_ERR_INVALID_PARAMETER);
    }
    memcpy(plan.cwdPath, old, keep);
    memcpy(plan.cwdPath + keep, pidText, strlen(pidText) + 1);
}

void substituteDirectory(LaunchPlan& plan) {
    char* room = plan.scratch.data();
    for (size_t i = 0; plan.argv[i] != nullptr; ++i) plan.argv[i] = substituteInto(plan.argv[i], plan.cwdPath, room);
    for (size_t i = 0; i < plan.envCount; ++i) plan.envp[i] = substituteInto(plan.envp[i], plan.cwdPath, room);
}

// Standard input from /dev/null: whatever the daemon's own is (a terminal, when started from one) is
// not the program's to read or write.
void readNothing(LaunchPlan& plan) {
    int nothing = open("/dev/null", O_RDONLY);
    if (nothing < 0) {
        int e = errno;
        childLogLine(plan.log, 3, {"exec: open /dev/null: ", errorName(e)});
        failLaunch(plan, e);
    }
    if (nothing != 0) {
        dup2(nothing, 0);
        close(nothing);
    }
}

// A process group of its own, the output pipes as descriptors 1 and 2, nothing to read as 0, and no
// controlling terminal.
void leadGroupWithPipedOutput(LaunchPlan& plan) {
    if (setpgid(0, 0) < 0) {
        int e = errno;
        childLogLine(plan.log, 3, {"setpgid: ", errorName(e)});
        failLaunch(plan, e);
    }
    dup2(plan.stdoutPipe[1], 1);
    dup2(plan.stderrPipe[1], 2);
    for (int fd : {plan.stdoutPipe[0], plan.stdoutPipe[1], plan.stderrPipe[0], plan.stderrPipe[1]})
        if (fd > 2) close(fd);
    // The program gets descriptors 0, 1 and 2 only; the log's own descriptor closes at exec.
    closeInheritedDescriptors(plan.log.fd);
    readNothing(plan);
    leaveControllingTerminal();
}

void logExecuting(const LaunchPlan& plan) {
    if ((plan.log.mask & (1 << 7)) == 0) return;
    // One piece per argument: the line buffer of the child log bounds the length.
    const char* line[64];
    size_t n = 0;
    line[n++] = "executing: ";
    line[n++] = plan.program;
    for (size_t i = 0; plan.argv[i] != nullptr && n < 61; ++i) {
        line[n++] = " ";
        line[n++] = plan.argv[i];
    }
    line[n] = nullptr;
    childLogLine(plan.log, 7, line);
}

// The requested core size, within the hard limit (-1: the hard limit itself).
void applyCoreLimit(const LaunchPlan& plan) {
    if (plan.coreLimit == 0) return;
    struct rlimit limit;
    getrlimit(RLIMIT_CORE, &limit);
    rlim_t wanted = static_cast<rlim_t>(plan.coreLimit);
    if (plan.coreLimit == -1)
        limit.rlim_cur = limit.rlim_max;  // NOLINT(bugprone-branch-clone): unlimited and too high: the hard limit
    else if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= wanted)
        limit.rlim_cur = wanted;
    else
        limit.rlim_cur = limit.rlim_max;
    char v[24], cur[24], max[24];
    decimalText(v, plan.coreLimit);
    unsignedText(cur, limit.rlim_cur);
    unsignedText(max, limit.rlim_max);
    if (setrlimit(RLIMIT_CORE, &limit) != 0)
        childLogLine(plan.log, 3, {"exec: setrlmit: ", errorName(errno), ". rlim_cur=", cur, " rlim_max=", max});
    else
        childLogLine(plan.log, 7,
                     {"exec: core dump size set.  CHILD_RLMIT_CORE=", v, " rlim_cur=", cur, " rlim_max=", max});
}

void addChildPidEntry(LaunchPlan& plan, const char* pidText) {
    char* entry = plan.childPidEntry;
    const char prefix[] = "MERX_HYBRID_INTERNAL_CHILD_PID=";
    memcpy(entry, prefix, sizeof prefix - 1);
    memcpy(entry + sizeof prefix - 1, pidText, strlen(pidText) + 1);
    plan.envp[plan.envCount] = entry;
    plan.envp[plan.envCount + 1] = nullptr;
}

}  // namespace

void runLaunchChild(LaunchPlan& plan) {
    char pidText[24];
    unsignedText(pidText, static_cast<unsigned long long>(getpid()));
    childLogLine(plan.log, 5, {plan.program, " [", pidText, "]: starting "});
    if (!awaitParent(plan)) _exit(1);
    nameDirectoryAfterPid(plan, pidText);
    if (int e = enterRunDirectory(plan.cwdFd, plan.cwdPath, plan.runAs, plan.log); e != 0) failLaunch(plan, e);
    substituteDirectory(plan);
    leadGroupWithPipedOutput(plan);
    logExecuting(plan);
    // Placement first, while the child may still set any policy; then the one privilege drop.
    if (set_affinity(plan.affinity, plan.log) != 0) failLaunch(plan, errno);
    if (int e = switchToUser(plan.runAs, plan.log); e != 0) failLaunch(plan, e);
    applyCoreLimit(plan);
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
    addChildPidEntry(plan, pidText);
    execve(plan.program, plan.argv.data(), plan.envp.data());
    int e = errno;
    childLogLine(plan.log, 3, {"exec ", plan.program, " failed: ", errorName(e)});
    failLaunch(plan, e);
}

}  // namespace amerxd
