// Walking configured paths one component at a time, each opened without following it: a link is examined
// and read through the descriptor that opened it, so what is checked is what is followed.
#include "trusted_path.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace amerxd {
namespace {

constexpr int kMaxLinks = 40;  // the kernel's own bound on the links of one walk

// A walk in progress: the directory reached and the components still to go, the next one last.
struct Walk {
    norda::UniqueFd directory;
    std::vector<std::string> pending;
    int links = 0;
    std::string shown;  // the path as far as walked, for messages
};

bool stickyWorldWritable(const struct stat& directory) {
    return (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
}

bool ownedByTrusted(const struct stat& directory, uid_t owner) {
    return owner == geteuid() || owner == directory.st_uid;
}

// Puts the components of `path` before those still pending; an absolute path starts again at the root.
bool enter(Walk& walk, const std::string& path) {
    if (!path.empty() && path[0] == '/') {
        walk.directory.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!walk.directory) return false;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start && path.compare(start, end - start, ".") != 0) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    walk.pending.insert(walk.pending.end(), parts.rbegin(), parts.rend());
    return true;
}

bool startWalk(Walk& walk, const std::string& path) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    if (path[0] != '/') {
        walk.directory.reset(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!walk.directory) return false;
        walk.shown.push_back('.');
    }
    return enter(walk, path);
}

// `entry` is the link just examined (`link`) in the walk's directory: when the rule lets it be followed,
// its target's components come next.
bool followLink(Walk& walk, int entry, const struct stat& link) {
    struct stat directory;
    if (fstat(walk.directory.get(), &directory) != 0) return false;
    if (!linkMayBeFollowed(directory, link.st_uid)) {
        errno = EACCES;
        return false;
    }
    if (++walk.links > kMaxLinks) {
        errno = ELOOP;
        return false;
    }
    char target[PATH_MAX];
    ssize_t n = readlinkat(entry, "", target, sizeof target);
    if (n < 0) return false;
    if (static_cast<size_t>(n) >= sizeof target) {
        errno = ENAMETOOLONG;
        return false;
    }
    return enter(walk, std::string(target, static_cast<size_t>(n)));
}

bool failAt(const Walk& walk, bool making, WalkFailure* failure) {
    if (failure != nullptr) {
        failure->at = walk.shown;
        failure->making = making;
    }
    return false;
}

// One component down, made first when missing and asked for; a link the rule allows puts its target's
// components in its place.
bool step(Walk& walk, int createMode, WalkFailure* failure) {
    std::string name = walk.pending.back();
    walk.pending.pop_back();
    walk.shown += "/" + name;
    for (int tries = 0; tries < 2; ++tries) {
        norda::UniqueFd entry(openat(walk.directory.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!entry) {
            if (errno != ENOENT || createMode < 0 || tries > 0) return failAt(walk, false, failure);
            if (mkdirat(walk.directory.get(), name.c_str(), static_cast<mode_t>(createMode)) != 0 && errno != EEXIST)
                return failAt(walk, true, failure);
            continue;
        }
        struct stat st;
        if (fstat(entry.get(), &st) != 0) return failAt(walk, false, failure);
        if (S_ISLNK(st.st_mode)) return followLink(walk, entry.get(), st) || failAt(walk, false, failure);
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return failAt(walk, false, failure);
        }
        walk.directory = std::move(entry);
        return true;
    }
    return failAt(walk, false, failure);
}

// Walks until `left` components remain.
bool walkDown(Walk& walk, size_t left, int createMode, WalkFailure* failure) {
    while (walk.pending.size() > left)
        if (!step(walk, createMode, failure)) return false;
    return true;
}

// The file just opened in the walk's directory, kept when nobody else could have planted it there.
int checkedFile(const Walk& walk, norda::UniqueFd file, int flags) {
    struct stat directory, st;
    if (fstat(walk.directory.get(), &directory) != 0 || fstat(file.get(), &st) != 0) return -1;
    if (stickyWorldWritable(directory) &&
        (!ownedByTrusted(directory, st.st_uid) || (S_ISREG(st.st_mode) && st.st_nlink > 1))) {
        errno = EACCES;
        return -1;
    }
    // Opened without waiting (a fifo planted by the name would have held the open); blocking again now.
    int status = fcntl(file.get(), F_GETFL);
    if ((flags & O_NONBLOCK) == 0 && status >= 0) fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK);
    return file.release();
}

}  // namespace

bool linkMayBeFollowed(const struct stat& directory, uid_t linkOwner) {
    return !stickyWorldWritable(directory) || ownedByTrusted(directory, linkOwner);
}

norda::UniqueFd openTrustedDirectory(const std::string& path, int createMode, WalkFailure* failure) {
    Walk walk;
    if (!startWalk(walk, path) || !walkDown(walk, 0, createMode, failure)) return norda::UniqueFd();
    return std::move(walk.directory);
}

bool openTrustedParent(const std::string& path, norda::UniqueFd& directory, std::string& name) {
    Walk walk;
    if (!startWalk(walk, path)) return false;
    if (walk.pending.empty()) {
        errno = EISDIR;
        return false;
    }
    if (!walkDown(walk, 1, -1, nullptr)) return false;
    directory = std::move(walk.directory);
    name = walk.pending.back();
    return true;
}

int openConfiguredFile(const std::string& path, int flags, mode_t mode) {
    Walk walk;
    if (!startWalk(walk, path)) return -1;
    for (;;) {
        if (walk.pending.empty()) {
            errno = EISDIR;
            return -1;
        }
        if (!walkDown(walk, 1, -1, nullptr)) return -1;
        std::string name = walk.pending.back();
        int fd =
            openat(walk.directory.get(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
        if (fd >= 0) return checkedFile(walk, norda::UniqueFd(fd), flags);
        if (errno != ELOOP) return -1;
        walk.pending.pop_back();
        norda::UniqueFd entry(openat(walk.directory.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (!entry || fstat(entry.get(), &st) != 0) return -1;
        if (S_ISLNK(st.st_mode)) {
            if (!followLink(walk, entry.get(), st)) return -1;
        } else if (++walk.links > kMaxLinks) {  // replaced between the two opens: looked at again
            errno = ELOOP;
            return -1;
        } else {
            walk.pending.push_back(name);
        }
    }
}

}  // namespace amerxd
