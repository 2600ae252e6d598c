// Creation, permissions and the final rename of the output executable.
#include "output_file.h"

#include "messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

// Only a prefix of the name goes into the temporary's: it must fit wherever the output's name does.
constexpr size_t kTempNamePrefix = 64;

}  // namespace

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
    norda::ReplacementOptions options;
    options.followLinks = true;
    options.nameBytes = kTempNamePrefix;
    if (!replacement_.open(path, options)) {
        int err = errno;
        if (replacement_.failedStep() == norda::ReplacementStep::Resolve)
            reportOpenFailure(err, path);
        else
            reportCreateFailure(err, path, directoryOf(replacement_.target()));
        return kOutfileOpen;
    }
    return kOk;
}

int OutputFile::openInPlace() {
    int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        reportOpenFailure(errno, path_);
        return kOutfileOpen;
    }
    inPlaceFd_.reset(fd);
    inPlace_ = true;
    return kOk;
}

int OutputFile::setMode(unsigned mode) {
    if (inPlace_) return kOk;  // not an executable file of ours
    if (!replacement_.setMode(mode)) {
        int err = errno;
        report(msg::kChmodFailed, err, err);
        reportErrno(err);
        return kOutfileChmod;
    }
    return kOk;
}

int OutputFile::commit() {
    if (inPlace_) {
        if (inPlaceFd_.close()) return kOk;
        int err = errno;
        report(msg::kUpdateFile);
        reportErrno(err);
        return kOutWrite;
    }
    if (replacement_.commit()) return kOk;
    int err = errno;
    if (replacement_.failedStep() == norda::ReplacementStep::Rename) {
        report(msg::kRenameFailed, err, err, path_.c_str());
        reportErrno(err);
        return kOutfileOpen;
    }
    report(msg::kUpdateFile);
    reportErrno(err);
    return kOutWrite;
}

}  // namespace kazseal
