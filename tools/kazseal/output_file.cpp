// Creation, permissions and the final rename of the output executable.
#include "output_file.h"

#include "messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kazseal {

namespace {

void reportOpenFailure(int err, const std::string& path) {
    report(msg::kOpenFailed, err, err, path.c_str());
    reportErrno(err);
}

// The new file is made in the directory; when that is what fails (no write permission, a
// read-only file system, no space), the directory is what the user has to look at.
void reportCreateFailure(int err, const std::string& path, const std::string& dir) {
    if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG) {
        reportOpenFailure(err, path);
        return;
    }
    report(msg::kOpenInDirFailed, err, err, dir.c_str());
    reportErrno(err);
}

// The directory part of a path, as a user would name it.
std::string directoryOf(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

constexpr int kMaxLinks = 40;
constexpr size_t kTempNamePrefix = 64;

// The file a path names once symbolic links in its last component are followed, as opening it
// would; a dangling link names the file it would create. 0, or the errno of the failure.
int followLinks(const std::string& path, std::string& target) {
    target = path;
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        struct stat st {};
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
        std::vector<char> link(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = readlink(target.c_str(), link.data(), link.size());
        if (n < 0) return errno;
        if (static_cast<size_t>(n) >= link.size()) return ENAMETOOLONG;  // the link changed under us
        std::string next(link.data(), static_cast<size_t>(n));
        std::string::size_type slash = target.rfind('/');
        if (next.empty() || next[0] == '/' || slash == std::string::npos)
            target = next;
        else
            target = target.substr(0, slash + 1) + next;
    }
    return ELOOP;
}

}  // namespace

OutputFile::~OutputFile() {
    fd_.reset();
    SignalBlock block;
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    cleanup_.reset();
}

int OutputFile::open(const std::string& path) {
    path_ = path;
    if (path.empty()) {
        reportOpenFailure(ENOENT, path);
        return kOutfileOpen;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        int err = 0;
        if (S_ISDIR(st.st_mode))
            err = EISDIR;
        else if (access(path.c_str(), W_OK) != 0)
            err = errno;
        if (err != 0) {
            reportOpenFailure(err, path);
            return kOutfileOpen;
        }
        // Renaming over a device or a pipe would replace the node itself.
        if (!S_ISREG(st.st_mode)) return openInPlace();
    }
    if (int err = followLinks(path, target_); err != 0) {
        reportOpenFailure(err, path);
        return kOutfileOpen;
    }
    std::string::size_type slash = target_.rfind('/');
    std::string dir = slash == std::string::npos ? "./" : target_.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    // Only a prefix of the name: the temporary name must fit wherever the output's name does.
    std::string name = dir + "." + base.substr(0, kTempNamePrefix) + ".XXXXXX";
    std::vector<char> temp(name.begin(), name.end());
    temp.push_back('\0');
    cleanup_.emplace();
    SignalBlock block;  // from its creation on, a signal finds the file registered
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        cleanup_.reset();
        reportCreateFailure(err, path, directoryOf(target_));
        return kOutfileOpen;
    }
    fd_.reset(fd);
    tempPath_ = temp.data();
    cleanup_->arm(tempPath_.c_str());
    return kOk;
}

int OutputFile::openInPlace() {
    int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        reportOpenFailure(errno, path_);
        return kOutfileOpen;
    }
    fd_.reset(fd);
    inPlace_ = true;
    return kOk;
}

int OutputFile::setMode(unsigned mode) {
    if (inPlace_) return kOk;  // not an executable file of ours
    if (fchmod(fd_.get(), mode) != 0) {
        int err = errno;
        report(msg::kChmodFailed, err, err);
        reportErrno(err);
        return kOutfileChmod;
    }
    return kOk;
}

int OutputFile::commit() {
    int err = inPlace_ || fsync(fd_.get()) == 0 ? 0 : errno;
    if (!fd_.close() && err == 0) err = errno;
    if (err != 0) {
        report(msg::kUpdateFile);
        reportErrno(err);
        return kOutWrite;
    }
    if (inPlace_) return kOk;
    SignalBlock block;  // renamed and unregistered together
    if (std::rename(tempPath_.c_str(), target_.c_str()) != 0) {
        int err = errno;
        report(msg::kRenameFailed, err, err, path_.c_str());
        reportErrno(err);
        return kOutfileOpen;
    }
    tempPath_.clear();
    cleanup_.reset();
    return kOk;
}

}  // namespace kazseal
