// Creation, permissions and the final rename of the output executable.
#include "output_file.h"

#include "messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kazseal {

namespace {

void reportOpenFailure(int err, const std::string& path)
{
    report(msg::kOpenFailed, err, err, path.c_str());
    reportErrno(err);
}

// Why the output could not be opened for writing where it stands, or 0.
int existingOutputError(const std::string& path)
{
    if (path.empty())
        return ENOENT;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return 0;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (access(path.c_str(), W_OK) != 0)
        return errno;
    return 0;
}

}  // namespace

OutputFile::~OutputFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!tempPath_.empty())
        ::unlink(tempPath_.c_str());
}

int OutputFile::open(const std::string& path)
{
    path_ = path;
    if (int err = existingOutputError(path); err != 0) {
        reportOpenFailure(err, path);
        return kOutfileOpen;
    }
    std::string::size_type slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string name = (slash == std::string::npos ? "./" : dir) + "." + base + ".XXXXXX";
    std::vector<char> temp(name.begin(), name.end());
    temp.push_back('\0');
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        reportOpenFailure(errno, path);
        return kOutfileOpen;
    }
    fd_ = fd;
    tempPath_ = temp.data();
    return kOk;
}

int OutputFile::setMode(unsigned mode)
{
    if (fchmod(fd_, mode) != 0) {
        int err = errno;
        report(msg::kChmodFailed, err, err);
        reportErrno(err);
        return kOutfileChmod;
    }
    return kOk;
}

int OutputFile::commit()
{
    int fd = fd_;
    fd_ = -1;
    int err = fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        report(msg::kUpdateFile);
        reportErrno(err);
        return kOutWrite;
    }
    if (std::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        int err = errno;
        report(msg::kRenameFailed, err, err, path_.c_str());
        reportErrno(err);
        return kOutfileOpen;
    }
    tempPath_.clear();
    return kOk;
}

}  // namespace kazseal
