// Whether two names lead to one file, the way the system tells: the same device and inode.
#pragma once

#include <sys/stat.h>

namespace norda {

inline bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace norda
