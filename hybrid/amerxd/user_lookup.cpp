// User database look-ups with the re-entrant calls.
#include "user_lookup.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>

#include "framework.h"
#include "gds_ids.h"
#include "request_values.h"

namespace amerxd {

// Resolves a requested user name to ids and applies them to a process. requestedRunAs fills a
// RunAs through lookUpUser, checkPeerMayRunAs tests the resulting uid against the peer, and
// enterRunDirectory and switchToUser put the ids into effect. Handing a directory to another user
// takes root's privilege, so enterRunDirectory's fchown can't follow a switch away from root.
// Failures are returned as errno values, with 0 for success.
int lookUpUser(const std::string& name, UserIds& out) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    int rc;
    while ((rc = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (rc != 0) return rc;
    // An unknown name is no error to getpwnam_r: it returns 0 and leaves the result null.
    if (found == nullptr) return ENOENT;
    out.uid = entry.pw_uid;
    out.gid = entry.pw_gid;
    int count = 32;
    out.groups.assign(static_cast<size_t>(count), 0);
    // When the array is too small, getgrouplist stores the needed size in count: with 40 groups
    // the first call fails, and the second has room.
    while (getgrouplist(name.c_str(), entry.pw_gid, out.groups.data(), &count) < 0)
        out.groups.assign(static_cast<size_t>(count), 0);
    out.groups.resize(static_cast<size_t>(count));
    return 0;
}

// Without root the name is still stored in user but never looked up, and the ids in out stay
// untouched.
int requestedRunAs(const GDSDatastream& ds, std::string& user, RunAs& out) {
    out.asRoot = getuid() == 0;
    if (findText(ds, MERXD_USERNAME, user) && out.asRoot) {
        UserIds ids;
        int e = lookUpUser(user, ids);
        if (e != 0) return e;
        out.uid = ids.uid;
        out.gid = ids.gid;
        out.groups = ids.groups;
        // False only for uid 0 with gid 0, which keeps the groups the process already has.
        out.setGroups = ids.uid != 0 || ids.gid != 0;
    }
    return 0;
}

uid_t runUid(const RunAs& runAs) { return runAs.asRoot ? runAs.uid : geteuid(); }

int checkPeerMayRunAs(const PeerIdentity& peer, const RunAs& runAs, const std::string& user, const char* command) {
    if (peer.mayRunAs(runUid(runAs))) return 0;
    logAt(3, std::string(command) + "invalid username " + printable(user) + ": refused to " + peer.describe() +
                 (peer.kind == PeerIdentity::LOCAL ? ", which may act only as itself" : ""));
    return EPERM;
}

// Groups, then gid, then uid: once setuid has given up root, the other two calls would be refused.
int switchToUser(const RunAs& runAs, const ChildLog& log) {
    if (runAs.setGroups && setgroups(runAs.groups.size(), runAs.groups.data()) != 0) {
        int e = errno;
        childLogLine(log, 3, {"setgroups: ", errorName(e)});
        return e;
    }
    if (runAs.gid != 0 && setgid(runAs.gid) != 0) {
        int e = errno;
        childLogLine(log, 3, {"setgid: ", errorName(e)});
        return e;
    }
    if (runAs.uid != 0 && setuid(runAs.uid) != 0) {
        int e = errno;
        childLogLine(log, 3, {"setuid: ", errorName(e)});
        return e;
    }
    // A switch that root could undo would leave the program as powerful as the daemon.
    if (runAs.uid != 0 && setuid(0) == 0) {
        childLogLine(log, 3, {"setuid: ", errorName(EPERM)});
        return EPERM;
    }
    return 0;
}

// Both calls act on dirFd; dir only names the directory in the log.
int enterRunDirectory(int dirFd, const char* dir, const RunAs& runAs, const ChildLog& log) {
    if (runAs.asRoot) {
        char uid[24], gid[24];
        decimalText(uid, static_cast<int>(runAs.uid));
        decimalText(gid, static_cast<int>(runAs.gid));
        if (fchown(dirFd, runAs.uid, runAs.gid) != 0) {
            int e = errno;
            childLogLine(log, 1, {"chown_directory(", dir, ",", uid, ",", gid, ") failed: ", errorName(e)});
            return e;
        }
        childLogLine(log, 7, {"chown_directory(", dir, ",", uid, ",", gid, ") successful"});
    }
    if (fchdir(dirFd) != 0) {
        int e = errno;
        childLogLine(log, 1, {"chdir(", dir, " failed: ", errorName(e)});
        return e;
    }
    childLogLine(log, 7, {"chdir(", dir, " successful"});
    return 0;
}

}  // namespace amerxd
