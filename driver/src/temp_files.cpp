// Temporary files of one run: created exclusively and close-on-exec inside one private
// directory (mode 0700), registered newest first, removed by the clean-up that ends the run.
#include "temp_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <list>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "support/owned_fd.h"
#include "component_run.h"
#include "driver_state.h"
#include "messages.h"
#include "option_table.h"

namespace zrc {
namespace {

struct TempFile {
    norda::UniqueFd fd;
    std::string path;
};

std::list<TempFile> tempFiles;  // newest first
std::string tempDir;            // the run's private directory, made at the first temporary file
void (*exitHook)(int) = nullptr;

std::list<TempFile>::iterator recordOf(const std::string& path) {
    return std::find_if(tempFiles.begin(), tempFiles.end(), [&](const TempFile& t) { return t.path == path; });
}

// Registers a file the run owns; returns the registered path (the earlier one when already known).
std::string registerTempFile(norda::UniqueFd fd, const std::string& path) {
    if (auto known = recordOf(path); known != tempFiles.end()) return known->path;
    tempFiles.push_front(TempFile{std::move(fd), path});
    return path;
}

std::string chooseBaseDirectory() {
    const char* env = std::getenv("TMPDIR");
    if (env != nullptr && isDirectory(env) && ::access(env, R_OK | W_OK | X_OK) == 0) return env;
    return "/tmp";
}

void makePrivateDirectory() {
    for (int attempt = 0; attempt < 11 && tempDir.empty(); ++attempt) {
        std::string templ = chooseBaseDirectory() + "/zrc.XXXXXX";
        if (::mkdtemp(templ.data()) != nullptr) tempDir = templ;
    }
    if (tempDir.empty()) fatalMessage(Msg::CannotCreateFile, 253);
}

void removePrivateDirectory() {
    tempFiles.clear();
    if (DIR* dir = ::opendir(tempDir.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
        ::closedir(dir);
    }
    ::rmdir(tempDir.c_str());
}

}  // namespace

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const std::string& tempDirectory() {
    if (tempDir.empty()) makePrivateDirectory();
    return tempDir;
}

std::string makeTempFile(const std::string& prefix) {
    const std::string& dir = tempDirectory();
    for (int attempt = 0; attempt < 11; ++attempt) {
        std::string path = dir + "/" + prefix + "XXXXXX";
        int fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd >= 0) return registerTempFile(norda::UniqueFd(fd), path);
    }
    fatalMessage(Msg::CannotCreateFile, 253);
}

int tempFileDescriptor(const std::string& path) {
    auto it = recordOf(path);
    return it == tempFiles.end() ? -1 : it->fd.get();
}

void forgetTempFile(const std::string& path) {
    auto it = recordOf(path);
    if (it == tempFiles.end()) return;
    tempFiles.erase(it);
}

void removeTempFile(const std::string& path) {
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is needed
    std::string copy = path;  // the caller's text may live in the record
    forgetTempFile(copy);
    if (g.keepTemps) return;
    if (echoingCommands()) std::printf(optionCount(Opt::ShellVerbose) > 0 ? "rm %s\n" : "unlink: %s\n", copy.c_str());
    if (optionCount(Opt::ShowOnly) == 0) ::unlink(copy.c_str());
}

void removeNamedTemp(std::optional<std::string>& path) {
    if (!path) return;
    std::string p = *path;
    path.reset();
    removeTempFile(p);
}

void cleanupAndExit(int status) {
    removeNamedTemp(endOfRun.saveOptFile);
    if (!dashC() && !dashS() && endOfRun.deleteCompiledObjects > 0 && !dashE() && !dashP()) {
        auto objects = endOfRun.compiledObjects;
        for (const auto& obj : objects) removeTempFile(obj);
    }
    removeNamedTemp(endOfRun.saveVersionFile);
    removeNamedTemp(endOfRun.currentAsFile);
    removeNamedTemp(endOfRun.w0);
    removeNamedTemp(endOfRun.w1);
    removeNamedTemp(endOfRun.w2);
    removeNamedTemp(endOfRun.listingBase);
    removeNamedTemp(endOfRun.listingF);
    removeNamedTemp(endOfRun.listingT);
    removeNamedTemp(endOfRun.listingB);
    // The private directory holds only this run's files: whatever is left there goes with it.
    if (!tempDir.empty() && optionCount(Opt::ShowOnly) == 0 && !g.keepTemps) removePrivateDirectory();
    closeCatalogs();
    std::fflush(stdout);
    std::fflush(stderr);
    if (exitHook != nullptr) {
        exitHook(status);
        std::abort();
    }
    std::exit(pendingTerminationSignal() ? 251 : status);
}

void setExitHook(void (*hook)(int)) { exitHook = hook; }

void resetTempFiles() {
    if (!tempDir.empty()) removePrivateDirectory();
    tempDir.clear();
}

}  // namespace zrc
