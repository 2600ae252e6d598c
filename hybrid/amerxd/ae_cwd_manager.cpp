// Working-directory manager: the directory tree below the base, the handle map and their lock.
#include "ae_cwd_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "merx_errors.h"
#include "framework.h"
#include "request_values.h"
#include "support/owned_fd.h"
#include "trusted_path.h"

namespace amerxd {
namespace {

// Highest handle before create_ae_cwd wraps its counter to 1; 0 is left out because it stands for
// "no handle yet" there.
constexpr uint32_t kMaxHandle = 4294967295u;
constexpr const char* kPlaceholder = "$AE_CWD";
// Must equal the length of kPlaceholder: substituteAeCwd skips this many bytes after each hit.
constexpr size_t kPlaceholderLength = 7;

std::string octal(unsigned mode) {
    char text[16];
    std::snprintf(text, sizeof text, "0%o", mode);
    return text;
}

std::string errorText(int e) { return std::strerror(e); }

// An entry that stays where it is (it cannot be examined, or lies on another file system); the walk goes on.
int leftInPlace(const std::string& path) {
    // Returning 0 lets the caller carry on with the entry's siblings. The directory above is then
    // not empty, so its own unlinkat fails and reports the error.
    logAt(3, "remove directory: can't remove " + printable(path));
    return 0;
}

// The error that stops the removal, or 0 for an entry that is gone already.
int removalFailed(const std::string& path, int e) {
    if (e == ENOENT) return 0;
    logAt(3, "remove_directory: can't remove " + printable(path) + ", " + errorText(e));
    return e;
}

// Declared ahead because removeEntry and removeDirectoryEntry call each other, one level of the
// tree per round.
int removeEntry(int parentFd, const std::string& name, const std::string& path, dev_t device);

// Empties the directory `name` below `parentFd` and removes it; 0 or the error that stopped it.
int removeDirectoryEntry(int parentFd, const std::string& name, const std::string& path, dev_t device) {
    // O_NOFOLLOW repeats the link check of removeEntry at the moment of opening: an entry replaced
    // by a link since the fstatat makes the open fail instead of leading elsewhere.
    norda::UniqueFd fd(openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A directory that cannot be read is left as it is; its parent then fails to go.
    if (!fd) return errno == EACCES ? leftInPlace(path) : removalFailed(path, errno);
    // If fdopendir fails, the descriptor still belongs to `fd` and is closed there; after success
    // it must be released, or it would be closed twice.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(fd.get()), closedir);
    if (!dir) return removalFailed(path, errno);
    fd.release();  // the directory stream closes it
    // The names are collected before anything is removed, since readdir need not report entries
    // consistently while the directory is changing.
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    // The stream stays open during the recursion because the children are resolved relative to its
    // descriptor, so each level of depth holds one descriptor.
    for (const std::string& child : names)
        if (int result = removeEntry(dirfd(dir.get()), child, path + "/" + child, device); result != 0) return result;
    dir.reset();
    return unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : removalFailed(path, errno);
}

// Removes one entry below `parentFd` without following symbolic links: a link is unlinked as it stands,
// a directory is emptied through descriptors opened relative to it, so nothing outside the tree is touched.
// Returns 0 or the error number that stopped the removal.
int removeEntry(int parentFd, const std::string& name, const std::string& path, dev_t device) {
    struct stat st;
    if (fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : leftInPlace(path);
    // Files, links, sockets and the like go by a plain unlinkat, which acts on a link itself and
    // not on its target.
    if (!S_ISDIR(st.st_mode)) return unlinkat(parentFd, name.c_str(), 0) == 0 ? 0 : removalFailed(path, errno);
    // Another file system mounted inside the tree is never entered.
    if (st.st_dev != device) return leftInPlace(path);
    return removeDirectoryEntry(parentFd, name, path, device);
}

// The same name is spelled out in aeCwdBase, and prefixPath cuts its length off the base, so the
// two must change together.
constexpr const char* kBaseName = "amerxd-tmp";

// What became of one directory of the tree.
struct TreeEntry {
    // Set on success alone: true when the directory was there before the call, which without a
    // creation mode is the case for every success.
    bool existed = false;
    bool refused = false;  // a link, or a directory of another user
};

// A directory of the tree from the base down, entered from `parent`: made first when `createMode` asks,
// never a link, and the daemon's own or `alsoOwner`'s. Invalid with errno set otherwise (ELOOP for a
// link, EACCES for another user's directory, both logged).
norda::UniqueFd openTreeDirectory(int parent, const std::string& name, const std::string& path, int createMode,
                                  uid_t alsoOwner, TreeEntry& entry) {
    bool made = false;
    // A negative mode means "open only". EEXIST is no failure, because a directory already there
    // still has to pass the link and owner checks below.
    if (createMode >= 0) {
        made = mkdirat(parent, name.c_str(), static_cast<mode_t>(createMode)) == 0;
        if (!made && errno != EEXIST) {
            int e = errno;
            logAt(1, "create_directory: mkdir(" + printable(path) + ", " + octal(static_cast<unsigned>(createMode)) +
                         ") failed: " + errorText(e));
            errno = e;
            return norda::UniqueFd();
        }
    }
    norda::UniqueFd fd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd) {
        int e = errno;
        // The open has failed already; this look at the entry only finds out whether a link was
        // the reason. errno is kept in `e`, as the lookup and the logging may overwrite it.
        if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            logAt(3, "working directory " + printable(path) + " is a symbolic link: refused");
            entry.refused = true;
            e = ELOOP;
        }
        errno = e;
        return norda::UniqueFd();
    }
    // The owner is read from the open descriptor, not by name, so the directory checked is the one
    // handed back even if the name is replaced meanwhile.
    if (fstat(fd.get(), &st) != 0) return norda::UniqueFd();
    if (st.st_uid != geteuid() && st.st_uid != alsoOwner) {
        logAt(3, "working directory " + printable(path) + " belongs to uid " + std::to_string(st.st_uid) + ": refused");
        entry.refused = true;
        errno = EACCES;
        return norda::UniqueFd();
    }
    entry.existed = !made;
    return fd;
}

void logWalkFailure(const WalkFailure& failure, unsigned mode) {
    // Logging may change errno, so it is saved first and put back for the caller of openParentOf.
    int e = errno;
    if (failure.making)
        logAt(1, "create_directory: mkdir(" + printable(failure.at) + ", " + octal(mode) + ") failed: " + errorText(e));
    else
        logAt(1, "create_directory: stat(" + printable(failure.at) + ") failed: " + errorText(e));
    errno = e;
}

}  // namespace

// The name becomes part of a single path component in hostCwdName, so a slash would add a level
// and control characters would spoil it. Bytes from 0x80 up pass, and so does a name such as
// "a..b".
bool validUserName(const std::string& user) {
    if (user.empty() || user == "." || user == "..") return false;
    for (unsigned char c : user)
        if (c == '/' || c < 0x20 || c == 0x7f) return false;
    return true;
}

AeCwdManager::AeCwdManager(SettingReader settingReader) : setting_(std::move(settingReader)) {
    // Recursive because locked methods call one another: create_ae_cwd, for one, holds the lock
    // while it calls handleInUse and create_directory. A plain mutex would deadlock there.
    mutex_.init(PTHREAD_MUTEX_RECURSIVE);
}

std::string AeCwdManager::aeCwdBase() const {
    std::string prefix = setting_("ae_cwd_prefix");
    // Trailing slashes and white space are dropped in any mixture: "/var/tmp/ " gives
    // "/var/tmp/amerxd-tmp", and "/" gives "/amerxd-tmp".
    while (!prefix.empty() && (prefix.back() == '/' || std::isspace(static_cast<unsigned char>(prefix.back()))))
        prefix.pop_back();
    return prefix + "/amerxd-tmp";
}

std::string AeCwdManager::hostCwdName(uint32_t heDeid, uint64_t hePid, const std::string& user) const {
    // User "ann" with 3 and 77 gives "ann-3-77" below the base. The agents' directories lie one
    // level further down.
    return aeCwdBase() + "/" + user + "-" + std::to_string(heDeid) + "-" + std::to_string(hePid);
}

bool AeCwdManager::checkedHostCwdName(uint32_t heDeid, uint64_t hePid, const std::string& user,
                                      std::string& out) const {
    if (!validUserName(user)) {
        errno = EINVAL;
        return false;
    }
    // `out` is assigned before the second check, so it counts only when the result is true.
    out = hostCwdName(heDeid, hePid, user);
    if (!isUnderBase(out)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

bool AeCwdManager::isUnderBase(const std::string& path) const {
    // A check of the text alone; links are caught later by openTreeDirectory. The added slash
    // keeps a neighbour such as "amerxd-tmp2" out, and the base itself does not count as being
    // under the base.
    std::string base = aeCwdBase() + "/";
    if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0) return false;
    // No component of the rest may climb out again.
    size_t start = base.size();
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string component = path.substr(start, end - start);
        // Whole components are compared, so "a..b" is accepted and only a bare ".." is refused.
        if (component == "..") return false;
        start = end + 1;
    }
    return true;
}

std::string AeCwdManager::prefixPath() const {
    std::string base = aeCwdBase();
    // The extra 1 is the slash: "/var/tmp/amerxd-tmp" has 19 characters, less 10 and 1 leaves the
    // 8 of "/var/tmp". With the base directly under the root nothing is left, hence "/".
    std::string prefix = base.substr(0, base.size() - std::strlen(kBaseName) - 1);
    return prefix.empty() ? "/" : prefix;
}

// Returns the open directory that holds the last component of `path` and puts that component in
// `last`, without opening or making it. Callers then act on `last` relative to this descriptor, so
// the checked part of the path is not resolved again. A mode of 0 or more also makes missing
// directories on the way; -1 requires them to exist.
norda::UniqueFd AeCwdManager::openParentOf(const std::string& path, int createMode, std::string& last) {
    std::string base = aeCwdBase();
    // Nothing outside the tree is ever walked.
    if (path != base && !isUnderBase(path)) {
        errno = EINVAL;
        return norda::UniqueFd();
    }
    WalkFailure failure;
    norda::UniqueFd dir = openTrustedDirectory(prefixPath(), createMode, &failure);
    if (!dir) {
        if (createMode >= 0) logWalkFailure(failure, static_cast<unsigned>(createMode));
        return dir;
    }
    // From the base down only what the daemon made: no link, no directory of another user.
    last = kBaseName;
    std::string walked = base;
    // Each round opens `last` and moves on to the next component. For "ann-3-77/5-H_9" below the
    // base, the first round opens "amerxd-tmp", the second "ann-3-77", and `last` ends as "5-H_9".
    // For the base itself the loop does not run, and the prefix directory is returned with
    // "amerxd-tmp" as `last`.
    for (size_t start = base.size() + 1; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        TreeEntry entry;
        dir = openTreeDirectory(dir.get(), last, walked, createMode, geteuid(), entry);
        if (!dir) return dir;
        last = path.substr(start, end - start);
        walked = path.substr(0, end);
        start = end + 1;
    }
    return dir;
}

int AeCwdManager::create_directory(const std::string& path, unsigned mode) {
    PthreadMutexGuard guard(&mutex_);
    // Taken before the walk, which may leave a stray EEXIST in errno from a parent that was
    // already there.
    int savedErrno = errno;
    std::string last;
    TreeEntry entry;
    norda::UniqueFd parent = openParentOf(path, static_cast<int>(mode), last);
    if (!parent || !openTreeDirectory(parent.get(), last, path, static_cast<int>(mode), geteuid(), entry)) return -1;
    logAt(7, "create_directory(" + printable(path) + ", " + octal(mode) + ") successful");
    // The result is 0 for a new and for an existing directory; errno tells them apart, EEXIST
    // meaning it was there before. Otherwise the caller's errno is put back.
    errno = entry.existed ? EEXIST : savedErrno;
    return 0;
}

int AeCwdManager::createBase() {
    PthreadMutexGuard guard(&mutex_);
    std::string base = aeCwdBase();
    std::string last;
    norda::UniqueFd prefix = openParentOf(base, 0755, last);
    if (!prefix) return -1;
    struct stat st;
    // This only warns. A prefix with another owner, or one that group or others may write to, does
    // not stop the base from being made.
    if (fstat(prefix.get(), &st) == 0 && (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0))
        logAt(4, "ae_cwd_prefix " + printable(prefixPath()) +
                     " is writable by other users: what they make in the place of working directories is refused");
    TreeEntry entry;
    // A base another user made since it was emptied is refused at every use, as any base not the daemon's.
    if (!openTreeDirectory(prefix.get(), last, base, 0755, geteuid(), entry)) return entry.refused ? 0 : -1;
    logAt(7, "create_directory(" + printable(base) + ", 0755) successful");
    return 0;
}

int AeCwdManager::remove_directory(const std::string& path) {
    // With this setting the directory stays on disk and the call still reports success, so
    // releaseAeCwd goes on to forget the handle.
    if (setting_("ae_cwd_keep") == "true") return 0;
    PthreadMutexGuard guard(&mutex_);
    std::string last;
    int e = 0;
    struct stat st;
    norda::UniqueFd parent = openParentOf(path, -1, last);
    if (!parent || fstatat(parent.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        e = errno;
    else
        e = removeEntry(parent.get(), last, path, st.st_dev);
    // A directory that is already gone counts as removed, so removing it twice succeeds.
    if (e == 0 || e == ENOENT) {
        logAt(7, "remove_directory(" + printable(path) + ") successful");
        return 0;
    }
    logAt(1, "remove_directory(" + printable(path) + ") failed: " + errorText(e));
    errno = e;
    return -1;
}

// Works on disk only: `paths_` keeps the old path until the caller changes it, as rename_ae_cwd
// does. Both parent directories must exist, and the second is not looked for when the first fails.
int AeCwdManager::rename_directory(const std::string& from, const std::string& to) {
    PthreadMutexGuard guard(&mutex_);
    std::string fromName, toName;
    norda::UniqueFd fromDir = openParentOf(from, -1, fromName);
    norda::UniqueFd toDir = fromDir ? openParentOf(to, -1, toName) : norda::UniqueFd();
    if (!toDir || renameat(fromDir.get(), fromName.c_str(), toDir.get(), toName.c_str()) != 0) {
        int e = errno;
        logAt(1, "rename_directory(" + printable(from) + "," + printable(to) + ") failed: " + errorText(e));
        errno = e;
        return -1;
    }
    logAt(7, "rename_directory: rename(" + printable(from) + "," + printable(to) + ") successful");
    return 0;
}

int AeCwdManager::chown_directory(const std::string& path, int uid, int gid) {
    PthreadMutexGuard guard(&mutex_);
    std::string call = printable(path) + "," + std::to_string(uid) + "," + std::to_string(gid);
    std::string last;
    norda::UniqueFd parent = openParentOf(path, -1, last);
    // A link is changed itself, not its target. Once the directory belongs to another user,
    // openTreeDirectory refuses it unless that user is passed as `alsoOwner`, as openAeCwd does.
    if (!parent || fchownat(parent.get(), last.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid),
                            AT_SYMLINK_NOFOLLOW) != 0) {
        int e = errno;
        logAt(1, "chown_directory(" + call + ") failed: " + errorText(e));
        errno = e;
        return -1;
    }
    logAt(7, "chown_directory(" + call + ") successful");
    return 0;
}

// Opens the directory of a handle for a user: every level above it must be the daemon's own, and
// only the last may belong to `user` instead. An unknown handle has an empty path and ends in
// ENOENT.
norda::UniqueFd AeCwdManager::openAeCwd(uint32_t handle, uid_t user) {
    PthreadMutexGuard guard(&mutex_);
    std::string path = pathOf(handle);
    std::string last;
    TreeEntry entry;
    norda::UniqueFd fd;
    if (!isUnderBase(path))
        errno = ENOENT;
    else if (norda::UniqueFd parent = openParentOf(path, -1, last); parent)
        fd = openTreeDirectory(parent.get(), last, path, -1, user, entry);
    // A refusal was already logged by openTreeDirectory, so only other failures are logged here.
    if (!fd && !entry.refused) {
        int e = errno;
        logAt(3, "working directory " + printable(path) + ": " + errorText(e));
        errno = e;
    }
    return fd;
}

void AeCwdManager::releaseHostHandles(const std::string& hostDir) {
    PthreadMutexGuard guard(&mutex_);
    // The slash keeps "ann-3-7" from matching the directories of "ann-3-77".
    std::string prefix = hostDir + "/";
    // Forgets handles without touching the disk. Owned ones stay in the map, marked in
    // `forgotten_`, until disownAeCwd or releaseAeCwd drops them.
    for (auto it = paths_.begin(); it != paths_.end();) {
        bool below = it->second.compare(0, prefix.size(), prefix) == 0;
        // An owned handle goes when its owner (a launch record, a transfer still running) lets it go.
        if (below && owned_.count(it->first) != 0) forgotten_.insert(it->first);
        if (below && owned_.count(it->first) == 0)
            it = paths_.erase(it);
        else
            ++it;
    }
}

int AeCwdManager::create_ae_cwd(uint32_t heDeid, uint64_t hePid, const std::string& user, uint32_t aeDeid,
                                uint32_t& handle) {
    PthreadMutexGuard guard(&mutex_);
    handle = 0;
    std::string hostDir;
    if (!checkedHostCwdName(heDeid, hePid, user, hostDir)) return -1;
    while (handle == 0) {
        // The counter moves before use, so a handle is tried once per round; after 4294967295
        // comes 1. Handles still in use are skipped.
        counter_ = counter_ == kMaxHandle ? 1 : counter_ + 1;
        if (handleInUse(counter_)) continue;
        // With 5 for `aeDeid` and counter 9 the name is "5-H_9"; rename_ae_cwd later puts a
        // process id in place of "H_9".
        std::string path = hostDir + "/" + std::to_string(aeDeid) + "-H_" + std::to_string(counter_);
        if (create_directory(path, 0755) != 0 && errno != EEXIST) return -1;
        // Recorded only once the directory exists, so a failed call leaves no entry in the map and
        // `handle` at 0.
        paths_[counter_] = path;
        handle = counter_;
    }
    return 0;
}

std::string AeCwdManager::renamedPath(const std::string& old, uint64_t pid, bool& ok) const {
    // Everything after the last dash is replaced: ".../5-H_9" with pid 4100 becomes ".../5-4100".
    // The empty path of an unknown handle has no dash and makes `ok` false.
    size_t dash = old.rfind('-');
    ok = dash != std::string::npos;
    return ok ? old.substr(0, dash + 1) + std::to_string(pid) : std::string();
}

int AeCwdManager::rename_ae_cwd(uint32_t handle, uint64_t pid) {
    PthreadMutexGuard guard(&mutex_);
    std::string old = pathOf(handle);
    bool ok;
    std::string renamed = renamedPath(old, pid, ok);
    if (!ok) {
        logAt(1, "rename_ae_cwd: invalid name " + old);
        errno = MERX_ERR_INVALID_PARAMETER;
        return -1;
    }
    if (rename_directory(old, renamed) != 0) return -1;
    // The map follows only after the rename on disk has worked, so on failure the handle still
    // names the old directory.
    paths_[handle] = renamed;
    return 0;
}

// Counterpart of rename_ae_cwd for a caller that does not rename: it works out the same new name,
// waits until that appears on disk and then updates its own map.
int AeCwdManager::wait_for_rename_ae_cwd(uint32_t handle, uint64_t pid) {
    auto it = paths_.find(handle);
    std::string old = it == paths_.end() ? std::string() : it->second;
    bool ok;
    std::string renamed = renamedPath(old, pid, ok);
    if (!ok) {
        logAt(1, "wait_for_rename_ae_cwd: invalid name " + old);
        errno = MERX_ERR_INVALID_PARAMETER;
        return -1;
    }
    struct stat st;
    // ENOENT means the rename has not happened yet, and the check is repeated; any other error
    // ends the wait.
    while (stat(renamed.c_str(), &st) != 0) {
        int e = errno;
        if (e != ENOENT) {
            logAt(3, "wait_for_rename_ae_cwd " + renamed + ": " + errorText(e));
            errno = e;
            return -1;
        }
        usleep(1);
    }
    paths_[handle] = renamed;
    return 0;
}

int AeCwdManager::changeToAeCwd(uint32_t handle) {
    auto it = paths_.find(handle);
    std::string path = it == paths_.end() ? std::string() : it->second;
    // An unknown handle gives an empty path, for which chdir fails with ENOENT.
    if (chdir(path.c_str()) != 0) {
        int e = errno;
        logAt(1, "chdir(" + path + " failed: " + errorText(e));
        errno = e;
        return -1;
    }
    logAt(7, "chdir(" + path + " successful");
    return 0;
}

// Returns `text` itself when it holds no placeholder or memory runs out, otherwise a new malloc
// block that the caller has to free; comparing the pointers tells which. For an unknown handle the
// placeholders are replaced by nothing.
const char* AeCwdManager::substituteAeCwd(uint32_t handle, const char* text) {
    auto it = paths_.find(handle);
    const std::string dir = it == paths_.end() ? std::string() : it->second;
    std::vector<const char*> hits;
    for (const char* p = std::strstr(text, kPlaceholder); p != nullptr;
         p = std::strstr(p + kPlaceholderLength, kPlaceholder))
        hits.push_back(p);
    if (hits.empty()) return text;
    // An upper bound, as the placeholders' own bytes are not taken off: "a/$AE_CWD/b" with "/t/d"
    // reserves 11 + 1 + 4 = 16 bytes and uses 8.
    size_t size = std::strlen(text) + 1 + dir.size() * hits.size();
    char* out = static_cast<char*>(std::malloc(size));
    if (out == nullptr) return text;
    size_t used = 0;
    const char* rest = text;
    for (const char* hit : hits) {
        std::memcpy(out + used, rest, static_cast<size_t>(hit - rest));
        used += static_cast<size_t>(hit - rest);
        // The directory brings its own leading slash, so one right before the placeholder is
        // dropped: "a/$AE_CWD" with "/t/d" gives "a/t/d", not "a//t/d".
        if (used > 0 && out[used - 1] == '/') --used;
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result): the tail copied last brings the terminator
        std::memcpy(out + used, dir.data(), dir.size());
        used += dir.size();
        rest = hit + kPlaceholderLength;
    }
    size_t tail = std::strlen(rest);
    std::memcpy(out + used, rest, tail + 1);
    return out;
}

int AeCwdManager::releaseAeCwd(uint32_t handle) {
    PthreadMutexGuard guard(&mutex_);
    // Ownership and the mark end even if the removal below fails. The path then stays in the map,
    // so the release can be tried again.
    owned_.erase(handle);
    forgotten_.erase(handle);
    std::string path = pathOf(handle);
    if (path.empty()) {
        paths_.erase(handle);
        return 0;
    }
    if (remove_directory(path) != 0) return -1;
    paths_.erase(handle);
    return 0;
}

bool AeCwdManager::claimAeCwd(uint32_t handle, const std::string& hostDir) {
    PthreadMutexGuard guard(&mutex_);
    std::string path = pathOf(handle);
    // Refuses unknown handles and those of another host directory. The insert below then yields
    // false for a handle already owned, so one claim at a time succeeds.
    if (path.compare(0, hostDir.size() + 1, hostDir + "/") != 0) return false;
    return owned_.insert(handle).second;
}

void AeCwdManager::disownAeCwd(uint32_t handle) {
    PthreadMutexGuard guard(&mutex_);
    owned_.erase(handle);
    // The entry goes only if releaseHostHandles marked it while it was owned; otherwise the handle
    // stays valid. The directory on disk is not touched.
    if (forgotten_.erase(handle) != 0) paths_.erase(handle);
}

std::string AeCwdManager::pathOf(uint32_t handle) {
    PthreadMutexGuard guard(&mutex_);
    auto it = paths_.find(handle);
    // Returned as a copy, so it stays usable after the lock is gone and the entry is changed or
    // erased.
    return it == paths_.end() ? std::string() : it->second;
}

bool AeCwdManager::handleInUse(uint32_t handle) {
    PthreadMutexGuard guard(&mutex_);
    auto it = paths_.find(handle);
    // An entry with an empty path counts as free, so create_ae_cwd may give its number out again.
    return it != paths_.end() && !it->second.empty();
}

void AeCwdManager::setHandleCounter(uint32_t value) {
    PthreadMutexGuard guard(&mutex_);
    // The next handle tried is `value` + 1, or 1 when `value` is the highest.
    counter_ = value;
}

AeCwdManager& aeCwdManager() {
    // Never destroyed: threads still running at exit may release records that give back directories.
    static AeCwdManager* manager = new AeCwdManager([](const std::string& key) { return setting(key); });
    return *manager;
}

}  // namespace amerxd
