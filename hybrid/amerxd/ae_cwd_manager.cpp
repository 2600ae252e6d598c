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
#include "support/owned_fd.h"

namespace amerxd {
namespace {

constexpr uint32_t kMaxHandle = 4294967295u;
constexpr const char* kPlaceholder = "$AE_CWD";
constexpr size_t kPlaceholderLength = 7;

std::string octal(unsigned mode) {
    char text[16];
    std::snprintf(text, sizeof text, "0%o", mode);
    return text;
}

std::string errorText(int e) { return std::strerror(e); }

// Removes one entry below `parentFd` without following symbolic links: a link is unlinked as it stands,
// a directory is emptied through descriptors opened relative to it, so nothing outside the tree is touched.
// Returns 0 or the error number that stopped the removal.
int removeEntry(int parentFd, const std::string& name, const std::string& path, dev_t device) {
    struct stat st;
    if (fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return 0;
        logAt(3, "remove directory: can't remove " + path);
        return 0;
    }
    if (S_ISDIR(st.st_mode)) {
        if (st.st_dev != device) {
            // Another file system mounted inside the tree is never entered.
            logAt(3, "remove directory: can't remove " + path);
            return 0;
        }
        norda::UniqueFd fd(openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) {
            int e = errno;
            if (e == EACCES) {
                // A directory that cannot be read is left as it is; its parent then fails to go.
                logAt(3, "remove directory: can't remove " + path);
                return 0;
            }
            logAt(3, "remove_directory: can't remove " + path + ", " + errorText(e));
            return e;
        }
        std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(fd.get()), closedir);
        if (!dir) {
            int e = errno;
            logAt(3, "remove_directory: can't remove " + path + ", " + errorText(e));
            return e;
        }
        fd.release();  // the directory stream closes it
        std::vector<std::string> names;
        while (struct dirent* entry = readdir(dir.get())) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            names.emplace_back(entry->d_name);
        }
        int result = 0;
        for (const std::string& child : names) {
            result = removeEntry(dirfd(dir.get()), child, path + "/" + child, device);
            if (result != 0) break;
        }
        dir.reset();
        if (result != 0) return result;
        if (unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0) {
            int e = errno;
            if (e == ENOENT) return 0;
            logAt(3, "remove_directory: can't remove " + path + ", " + errorText(e));
            return e;
        }
        return 0;
    }
    if (unlinkat(parentFd, name.c_str(), 0) != 0) {
        int e = errno;
        if (e == ENOENT) return 0;
        logAt(3, "remove_directory: can't remove " + path + ", " + errorText(e));
        return e;
    }
    return 0;
}

// Splits "/a/b/c" into the directory to open ("/a/b") and the last component ("c").
bool splitLast(const std::string& path, std::string& parent, std::string& last) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos) {
        parent = ".";
        last = trimmed;
    } else {
        parent = slash == 0 ? "/" : trimmed.substr(0, slash);
        last = trimmed.substr(slash + 1);
    }
    return !last.empty() && last != "." && last != "..";
}

}  // namespace

bool validUserName(const std::string& user) {
    if (user.empty() || user == "." || user == "..") return false;
    for (unsigned char c : user)
        if (c == '/' || c < 0x20 || c == 0x7f) return false;
    return true;
}

AeCwdManager::AeCwdManager(SettingReader settingReader) : setting_(std::move(settingReader)) {
    mutex_.init(PTHREAD_MUTEX_RECURSIVE);
}

std::string AeCwdManager::aeCwdBase() const {
    std::string prefix = setting_("ae_cwd_prefix");
    while (!prefix.empty() && (prefix.back() == '/' || std::isspace(static_cast<unsigned char>(prefix.back()))))
        prefix.pop_back();
    return prefix + "/amerxd-tmp";
}

std::string AeCwdManager::hostCwdName(uint32_t heDeid, uint64_t hePid, const std::string& user) const {
    return aeCwdBase() + "/" + user + "-" + std::to_string(heDeid) + "-" + std::to_string(hePid);
}

bool AeCwdManager::checkedHostCwdName(uint32_t heDeid, uint64_t hePid, const std::string& user,
                                      std::string& out) const {
    if (!validUserName(user)) {
        errno = EINVAL;
        return false;
    }
    out = hostCwdName(heDeid, hePid, user);
    if (!isUnderBase(out)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

bool AeCwdManager::isUnderBase(const std::string& path) const {
    std::string base = aeCwdBase() + "/";
    if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0) return false;
    // No component of the rest may climb out again.
    size_t start = base.size();
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string component = path.substr(start, end - start);
        if (component == "..") return false;
        start = end + 1;
    }
    return true;
}

int AeCwdManager::create_directory(const std::string& path, unsigned mode) {
    PthreadMutexGuard guard(&mutex_);
    struct stat st;
    int savedErrno = errno;
    if (stat(path.c_str(), &st) == 0) savedErrno = EEXIST;
    std::string prefix;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            prefix += "/";
            prefix.append(path, start, end - start);
            if (stat(prefix.c_str(), &st) != 0) {
                int e = errno;
                if (e != ENOENT) {
                    logAt(1, "create_directory: stat(" + prefix + ") failed: " + errorText(e));
                    errno = e;
                    return -1;
                }
                if (mkdir(prefix.c_str(), mode) != 0) {
                    e = errno;
                    logAt(1, "create_directory: mkdir(" + prefix + ", " + octal(mode) + ") failed: " + errorText(e));
                    errno = e;
                    return -1;
                }
            }
        }
        start = end + 1;
    }
    logAt(7, "create_directory(" + path + ", " + octal(mode) + ") successful");
    errno = savedErrno;
    return 0;
}

int AeCwdManager::remove_directory(const std::string& path) {
    if (setting_("ae_cwd_keep") == "true") return 0;
    PthreadMutexGuard guard(&mutex_);
    std::string parent, last;
    int e = 0;
    if (!splitLast(path, parent, last)) {
        e = path.empty() ? ENOENT : EINVAL;
    } else {
        norda::UniqueFd parentFd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st;
        if (!parentFd) {
            e = errno;
        } else {
            if (fstatat(parentFd.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                e = errno;
            else
                e = removeEntry(parentFd.get(), last, path, st.st_dev);
        }
    }
    if (e == 0 || e == ENOENT) {
        logAt(7, "remove_directory(" + path + ") successful");
        return 0;
    }
    logAt(1, "remove_directory(" + path + ") failed: " + errorText(e));
    errno = e;
    return -1;
}

int AeCwdManager::rename_directory(const std::string& from, const std::string& to) {
    PthreadMutexGuard guard(&mutex_);
    if (rename(from.c_str(), to.c_str()) != 0) {
        int e = errno;
        logAt(1, "rename_directory(" + from + "," + to + ") failed: " + errorText(e));
        errno = e;
        return -1;
    }
    logAt(7, "rename_directory: rename(" + from + "," + to + ") successful");
    return 0;
}

int AeCwdManager::chown_directory(const std::string& path, int uid, int gid) {
    PthreadMutexGuard guard(&mutex_);
    std::string call = path + "," + std::to_string(uid) + "," + std::to_string(gid);
    if (chown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
        int e = errno;
        logAt(1, "chown_directory(" + call + ") failed: " + errorText(e));
        errno = e;
        return -1;
    }
    logAt(7, "chown_directory(" + call + ") successful");
    return 0;
}

int AeCwdManager::create_ae_cwd(uint32_t heDeid, uint64_t hePid, const std::string& user, uint32_t aeDeid,
                                uint32_t& handle) {
    PthreadMutexGuard guard(&mutex_);
    handle = 0;
    std::string hostDir;
    if (!checkedHostCwdName(heDeid, hePid, user, hostDir)) return -1;
    while (handle == 0) {
        counter_ = counter_ == kMaxHandle ? 1 : counter_ + 1;
        if (handleInUse(counter_)) continue;
        std::string path = hostDir + "/" + std::to_string(aeDeid) + "-H_" + std::to_string(counter_);
        if (create_directory(path, 0755) != 0 && errno != EEXIST) return -1;
        paths_[counter_] = path;
        handle = counter_;
    }
    return 0;
}

std::string AeCwdManager::renamedPath(const std::string& old, uint64_t pid, bool& ok) const {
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
    paths_[handle] = renamed;
    return 0;
}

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
    if (chdir(path.c_str()) != 0) {
        int e = errno;
        logAt(1, "chdir(" + path + " failed: " + errorText(e));
        errno = e;
        return -1;
    }
    logAt(7, "chdir(" + path + " successful");
    return 0;
}

const char* AeCwdManager::substituteAeCwd(uint32_t handle, const char* text) {
    auto it = paths_.find(handle);
    const std::string dir = it == paths_.end() ? std::string() : it->second;
    std::vector<const char*> hits;
    for (const char* p = std::strstr(text, kPlaceholder); p != nullptr;
         p = std::strstr(p + kPlaceholderLength, kPlaceholder))
        hits.push_back(p);
    if (hits.empty()) return text;
    size_t size = std::strlen(text) + 1 + dir.size() * hits.size();
    char* out = static_cast<char*>(std::malloc(size));
    if (out == nullptr) return text;
    size_t used = 0;
    const char* rest = text;
    for (const char* hit : hits) {
        std::memcpy(out + used, rest, static_cast<size_t>(hit - rest));
        used += static_cast<size_t>(hit - rest);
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
    owned_.erase(handle);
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
    if (path.compare(0, hostDir.size() + 1, hostDir + "/") != 0) return false;
    return owned_.insert(handle).second;
}

void AeCwdManager::disownAeCwd(uint32_t handle) {
    PthreadMutexGuard guard(&mutex_);
    owned_.erase(handle);
}

std::string AeCwdManager::pathOf(uint32_t handle) {
    PthreadMutexGuard guard(&mutex_);
    auto it = paths_.find(handle);
    return it == paths_.end() ? std::string() : it->second;
}

bool AeCwdManager::handleInUse(uint32_t handle) {
    PthreadMutexGuard guard(&mutex_);
    auto it = paths_.find(handle);
    return it != paths_.end() && !it->second.empty();
}

void AeCwdManager::setHandleCounter(uint32_t value) {
    PthreadMutexGuard guard(&mutex_);
    counter_ = value;
}

AeCwdManager& aeCwdManager() {
    // Never destroyed: threads still running at exit may release records that give back directories.
    static AeCwdManager* manager = new AeCwdManager([](const std::string& key) { return setting(key); });
    return *manager;
}

}  // namespace amerxd
