// Pid file: the pid and a newline; only a file this process wrote is removed again. Everything happens
// relative to the directory opened once, so that a link planted by the name is replaced or refused,
// never written through.
#include "pid_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/file_io.h"
#include "trusted_path.h"

namespace amerxd {

PidFile::PidFile(const std::string& path) {
    if (!openTrustedParent(path, directory_, name_)) return;  // an unwritable pid file does not stop the daemon
    std::string text = std::to_string(getpid()) + "\n";
    written_ = replace(text) || writeInPlace(text);
}

// Put in place whole, so that a reader never finds the file empty or half written.
bool PidFile::replace(const std::string& text) {
    std::string temporary = "." + name_ + "." + std::to_string(getpid());
    norda::UniqueFd fd(
        openat(directory_.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return false;
    if (norda::writeAll(fd.get(), text.data(), text.size()) && fsync(fd.get()) == 0 &&
        renameat(directory_.get(), temporary.c_str(), directory_.get(), name_.c_str()) == 0) {
        remember(fd.get());
        return true;
    }
    unlinkat(directory_.get(), temporary.c_str(), 0);
    return false;
}

// A directory where no temporary fits (a full file system): the file itself is rewritten, never
// through a link, and only when it is a plain file with no other name.
bool PidFile::writeInPlace(const std::string& text) {
    norda::UniqueFd fd(openat(directory_.get(), name_.c_str(),
                              O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
    if (ftruncate(fd.get(), 0) != 0 || !norda::writeAll(fd.get(), text.data(), text.size())) return false;
    remember(fd.get());
    return true;
}

void PidFile::remember(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    device_ = st.st_dev;
    inode_ = st.st_ino;
}

PidFile::~PidFile() {
    if (!written_) return;
    // Only the file written here: a name replaced meanwhile is left to whoever replaced it.
    struct stat st;
    if (fstatat(directory_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device_ &&
        st.st_ino == inode_)
        unlinkat(directory_.get(), name_.c_str(), 0);
}

}  // namespace amerxd
