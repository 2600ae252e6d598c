// Files for fuzz targets whose code under test reads by path: an anonymous in-memory file named
// through /proc, and a private scratch directory for code that wants names of its own.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/file_io.h"
#include "support/owned_fd.h"

namespace fuzz {

// Writes all of `bytes` to `fd` from offset 0 and cuts the file there; aborts on failure. The
// descriptor's own offset stays at 0, so that code under test reading it with read() sees the bytes.
inline void rewriteAll(int fd, const void* bytes, size_t count) {
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0 || !norda::pwriteAll(fd, bytes, count, 0))
        std::abort();
}

class MemoryFile {
public:
    MemoryFile() : fd_(::memfd_create("fuzz-input", MFD_CLOEXEC)) {
        if (!fd_) std::abort();
        path_ = "/proc/self/fd/" + std::to_string(fd_.get());
    }
    MemoryFile(const void* bytes, size_t count) : MemoryFile() { rewriteAll(fd_.get(), bytes, count); }

    const std::string& path() const { return path_; }
    int fd() const { return fd_.get(); }

private:
    norda::UniqueFd fd_;
    std::string path_;
};

class ScratchDir {
public:
    ScratchDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/norda-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
    // Empties the directory, keeping the directory itself.
    void clear() const {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(path_, ignored))
            std::filesystem::remove_all(entry.path(), ignored);
    }

private:
    std::string path_;
};

}  // namespace fuzz
