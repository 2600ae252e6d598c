// Complete-or-nothing replacement of an output file through a temporary name and rename.
#include "replacing_file.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Files get the mode a plain creation would give them (0666 less the umask), not mkstemp's 0600.
mode_t creationMode() {
    // The umask can be read only by setting it, so it is cleared and put back at once. With a
    // umask of 022 the result is 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// "out.txt" gives ".", "/out.txt" gives "/", and "/a/b/out.txt" gives "/a/b".
std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

ReplacingFile::~ReplacingFile() { discard(); }

bool ReplacingFile::createTemporary(const std::string& target) {
    discard();
    target_ = target;
    // The temporary sits beside its target because rename cannot cross file systems. For
    // "/a/out.txt" the pattern is "/a/.out.txt.XXXXXX", and mkstemp fills in the six X's in place.
    std::string pattern = directoryOf(target) + "/." + baseOf(target) + ".XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return false;
    // Stored before the next step that can fail, so that discard() knows which file to remove.
    tempPath_ = pattern;
    ::fchmod(fd, creationMode());
    file_ = ::fdopen(fd, "w");
    if (file_ == nullptr) {
        ::close(fd);
        discard();
        return false;
    }
    return true;
}

FILE* ReplacingFile::openBytes(const std::string& target) { return createTemporary(target) ? file_ : nullptr; }

UFILE* ReplacingFile::openUnicode(const std::string& target, const char* codepage) {
    if (!createTemporary(target)) return nullptr;
    ufile_ = u_fadopt(file_, nullptr, codepage);
    if (ufile_ == nullptr) {
        // The stream was not adopted, so file_ is still held here and discard() closes it
        // directly.
        discard();
        return nullptr;
    }
    return ufile_;
}

bool ReplacingFile::commit() {
    if (file_ == nullptr) return false;
    // The Unicode layer's buffer has to reach file_ first, so that the checks below can see its
    // write errors; u_fclose reports none.
    if (ufile_ != nullptr) u_fflush(ufile_);
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    if (ufile_ != nullptr) {
        u_fclose(ufile_);  // closes file_ too
    } else {
        // fclose stands first so that it runs even when ok is already false.
        ok = std::fclose(file_) == 0 && ok;
    }
    ufile_ = nullptr;
    file_ = nullptr;
    if (ok) ok = std::rename(tempPath_.c_str(), target_.c_str()) == 0;
    // With the name cleared, discard() has nothing to remove; after a failure it still unlinks the
    // temporary.
    if (ok) tempPath_.clear();
    discard();
    return ok;
}

void ReplacingFile::discard() {
    // Exactly one of the two is closed, since closing ufile_ closes file_ with it.
    if (ufile_ != nullptr) {
        u_fclose(ufile_);
    } else if (file_ != nullptr) {
        std::fclose(file_);
    }
    ufile_ = nullptr;
    file_ = nullptr;
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
}
