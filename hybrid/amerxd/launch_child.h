// The child side of a launch. Everything it needs is prepared in the parent before the fork, so that
// the child, a copy of a threaded process, runs only async-signal-safe code until its exec.
#pragma once

#include <limits.h>
#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "child_log.h"
#include "numa_placement.h"
#include "user_lookup.h"

namespace amerxd {

struct LaunchPlan {
    const char* program = nullptr;
    std::vector<char*> argv;    // arguments, then null
    std::vector<char*> envp;    // request entries, then room for the child-pid entry and null
    size_t envCount = 0;        // entries before the child-pid slot
    std::vector<char> scratch;  // room for the "$AE_CWD" substitutions
    char childPidEntry[64] = {};
    std::string cwdPathBeforeRename;  // the directory's name before the parent renames it after the pid
    char cwdPath[PATH_MAX + 32] = {};
    int cwdFd = -1;            // the working directory, opened and checked by the parent (closed at the exec)
    int goPipe[2] = {-1, -1};  // the parent writes one byte once the directory carries the pid
    int stdoutPipe[2] = {-1, -1};
    int stderrPipe[2] = {-1, -1};
    RunAs runAs;
    long coreLimit = 0;
    AffinityPlan affinity;
    // Launch-failure report to the host daemon.
    bool haveReportAddress = false;
    sockaddr_in reportAddress = {};
    uint32_t heDeid = 0;
    uint32_t hePid = 0;
    uint32_t aeDeid = 0;
    int replyWaitMs = 15000;           // childReplyWaitMs of the receive time-out
    std::vector<uint8_t> reportBytes;  // reserved before the fork
    ChildLog log;
};

// Sizes the vectors and the substitution room; call before the fork.
void prepareVectors(LaunchPlan& plan, const std::vector<const char*>& args, const std::vector<const char*>& env);

// The child after fork: never returns.
[[noreturn]] void runLaunchChild(LaunchPlan& plan);

// Reports a failed launch to the host daemon; the host's return code (0 accepted). Ends the process
// with status 1 when the host daemon cannot be reached.
int send_launch_failure(LaunchPlan& plan, int error);

// "$AE_CWD" in `text` replaced by `dir` (a '/' right before it is dropped), written at `room`;
// `text` itself when it holds none. Async-signal-safe.
char* substituteInto(const char* text, const char* dir, char*& room);

}  // namespace amerxd
