// The user a program runs as: ids and supplementary groups, looked up before any fork.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "child_log.h"
#include "gds_variable.h"
#include "peer_owner.h"

namespace amerxd {

struct UserIds {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// 0, or the look-up's error number (ENOENT when the user does not exist).
int lookUpUser(const std::string& name, UserIds& out);

// Who a request's child runs as. Only a daemon running as root can switch user, and then it also hands
// the working directory over to that user.
struct RunAs {
    bool asRoot = false;  // chown the directory to the user
    uid_t uid = 0;        // 0: no switch
    gid_t gid = 0;
    std::vector<gid_t> groups;  // the user's supplementary groups
    bool setGroups = false;
};

// Reads the request's user name into `user` (left as it is when the request names none) and, when running
// as root, looks that user up into `out`; 0, or the look-up's error number.
int requestedRunAs(const GDSDatastream& ds, std::string& user, RunAs& out);

// The uid a request's child runs as: the user's when the daemon switches users, else the daemon's own.
uid_t runUid(const RunAs& runAs);

// 0 when `peer` may run something as `runAs`, else EPERM, with the refusal logged after `command` ("exec: "),
// naming the request's user and the peer's uid.
int checkPeerMayRunAs(const PeerIdentity& peer, const RunAs& runAs, const std::string& user, const char* command);

// In a forked child, async-signal-safe: supplementary groups, then the group, then the user, each
// failure logged on `log` ("setgroups: ", "setgid: ", "setuid: "), then a check that root cannot be
// taken back. 0, or the error number of the step that failed (EPERM when the switch could be undone).
int switchToUser(const RunAs& runAs, const ChildLog& log);

// In a forked child, async-signal-safe: hands the directory open as `dirFd` (named `dir` in the log) over
// to the user when running as root ("chown_directory(...) failed: " or "... successful" on `log`), then
// enters it ("chdir(..."). Through the descriptor the parent checked, so that no name is followed again.
// 0, or the error number of the step that failed.
int enterRunDirectory(int dirFd, const char* dir, const RunAs& runAs, const ChildLog& log);

}  // namespace amerxd
