// Opening by a name the administrator configured, in directories other users may write: a symbolic link on
// the way is followed only where the kernel's protected-symlinks rule would follow it, whether or not the
// system has that rule switched on, and every decision is made on what was opened, never by a second look.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "support/owned_fd.h"

namespace amerxd {

// In a sticky world-writable directory a link is followed only when it belongs to this process's user
// or to the directory's owner; anywhere else, as usual.
bool linkMayBeFollowed(const struct stat& directory, uid_t linkOwner);

// Where a walk failed: the path as far as it got and whether making that directory failed.
struct WalkFailure {
    std::string at;
    bool making = false;
};

// The directory `path` names, for use with the *at() calls (O_PATH). With `createMode` >= 0 missing
// directories on the way are made with that mode. Invalid with errno set on failure (EACCES for a link
// the rule refuses); `failure`, when given, says where.
norda::UniqueFd openTrustedDirectory(const std::string& path, int createMode = -1, WalkFailure* failure = nullptr);

// The directory holding the last component of `path`, opened as above, and that component, never
// followed here. False with errno set.
bool openTrustedParent(const std::string& path, norda::UniqueFd& directory, std::string& name);

// Opens the file `path` names with `flags` (and `mode` when it is made). Its last component too follows a
// link only as the rule allows; in a sticky world-writable directory an existing file is taken only when
// it belongs to this user or the directory's owner and has no second name (a hard link planted there).
// -1 with errno set (EACCES for what is refused).
int openConfiguredFile(const std::string& path, int flags, mode_t mode);

}  // namespace amerxd
