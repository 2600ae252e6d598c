// Per-process working directories: names, handles, creation, removal, the child's side of a launch.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include <sys/types.h>

#include "pthread_mutex.h"
#include "support/owned_fd.h"

namespace amerxd {

class AeCwdManager {
public:
    using SettingReader = std::function<std::string(const std::string&)>;

    // `settingReader` gives "ae_cwd_prefix" and "ae_cwd_keep"; the daemon passes the global settings.
    explicit AeCwdManager(SettingReader settingReader);
    AeCwdManager(const AeCwdManager&) = delete;
    AeCwdManager& operator=(const AeCwdManager&) = delete;

    std::string aeCwdBase() const;
    std::string hostCwdName(uint32_t heDeid, uint64_t hePid, const std::string& user) const;

    // Host directory only for a user name that is safe in a path; false (errno EINVAL) otherwise.
    bool checkedHostCwdName(uint32_t heDeid, uint64_t hePid, const std::string& user, std::string& out) const;
    // Whether `path` names something strictly below the base directory (lexically, no "..").
    bool isUnderBase(const std::string& path) const;

    // The tree is walked by descriptors: the prefix as the kernel's protected-symlinks rule allows, from
    // the base down only directories the daemon made (a link, or another user's directory, is refused
    // with a log line: ELOOP, EACCES). A path outside the tree is refused (EINVAL).
    int create_directory(const std::string& path, unsigned mode);
    // The base at start-up, once emptied; says in the log when the prefix is writable by other users. A
    // base another user made meanwhile is refused where it is used, never here: 0 then too.
    int createBase();
    int remove_directory(const std::string& path);
    int rename_directory(const std::string& from, const std::string& to);
    int chown_directory(const std::string& path, int uid, int gid);

    int create_ae_cwd(uint32_t heDeid, uint64_t hePid, const std::string& user, uint32_t aeDeid, uint32_t& handle);
    int rename_ae_cwd(uint32_t handle, uint64_t pid);
    int releaseAeCwd(uint32_t handle);

    // The handle's directory, opened for its owner to be changed and entered (the daemon's own or
    // `user`'s, never a link); invalid with errno set and a log line.
    norda::UniqueFd openAeCwd(uint32_t handle, uid_t user);
    // The exit of a host process: every handle below `hostDir` is free again, at once when no launch or
    // transfer owns it, else when its owner lets it go.
    void releaseHostHandles(const std::string& hostDir);

    // A launch record owns its handle from creation or take-over until it releases it; one owner at a time.
    // Checks and takes in one step: false when the handle's directory is not below `hostDir` or has an owner.
    bool claimAeCwd(uint32_t handle, const std::string& hostDir);
    // Gives a taken-over handle back unowned, its directory untouched (a launch that failed).
    void disownAeCwd(uint32_t handle);

    // Lock-free views of a handle's directory (a launch child uses async-signal-safe versions of these).
    int wait_for_rename_ae_cwd(uint32_t handle, uint64_t pid);
    int changeToAeCwd(uint32_t handle);
    // The text itself when it holds no "$AE_CWD", else a new malloc'ed string the caller frees.
    const char* substituteAeCwd(uint32_t handle, const char* text);

    std::string pathOf(uint32_t handle);
    bool handleInUse(uint32_t handle);
    void setHandleCounter(uint32_t value);  // lets tests reach the wrap-around

    // Held across a fork by the launching thread, in the daemon's lock order.
    PthreadMutex& mutex() { return mutex_; }

private:
    std::string renamedPath(const std::string& old, uint64_t pid, bool& ok) const;
    std::string prefixPath() const;  // "/" for an empty prefix
    // The directory holding the last component of `path` (set in `last`), walked as create_directory says;
    // directories on the way made when `createMode` >= 0. Invalid with errno set.
    norda::UniqueFd openParentOf(const std::string& path, int createMode, std::string& last);

    SettingReader setting_;
    mutable PthreadMutex mutex_;
    std::map<uint32_t, std::string> paths_;
    std::set<uint32_t> owned_;
    std::set<uint32_t> forgotten_;  // owned when their host process exited: freed when let go
    uint32_t counter_ = 0;
};

// The one manager of the daemon.
AeCwdManager& aeCwdManager();

// A user name usable as one path component: not empty, not "." or "..", no '/', no control characters.
bool validUserName(const std::string& user);

}  // namespace amerxd
