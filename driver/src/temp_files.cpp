// Temporary files of one run: created exclusively and close-on-exec inside one private
// directory (mode 0700), registered newest first, removed by the clean-up that ends the run.
#include "temp_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <list>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "support/owned_fd.h"
#include "support/temporary_files.h"
#include "component_run.h"
#include "driver_state.h"
#include "messages.h"
#include "option_table.h"
#include "run_signals.h"

namespace zrc {
namespace {

struct TempFile {
    norda::UniqueFd fd;
    std::string path;
};

// What the end of the run reaches wherever it comes (a fatal message, a component killed by a
// signal, the driver's own terminating signal): the run's temporary files and their directory,
// the run being ended, with its named files and the options that say how they go (-#, -v, -V,
// -qkeeptmp, -c, -S, -E, -P), and the run's messages, whose catalogs it closes and through which
// a fatal error is told.
struct ExitPath {
    std::list<TempFile> tempFiles;  // newest first
    std::string tempDir;            // the run's private directory, made at the first temporary file
    RunState* run = nullptr;
    MessageSink* messages = nullptr;
    void (*hook)(int) = nullptr;
};
ExitPath exitPath;

std::list<TempFile>::iterator recordOf(const std::string& path) {
    return std::find_if(exitPath.tempFiles.begin(), exitPath.tempFiles.end(),
                        [&](const TempFile& t) { return t.path == path; });
}

// Registers a file the run owns; returns the registered path (the earlier one when already known).
std::string registerTempFile(norda::UniqueFd fd, const std::string& path) {
    if (auto known = recordOf(path); known != exitPath.tempFiles.end()) return known->path;
    exitPath.tempFiles.push_front(TempFile{std::move(fd), path});
    return path;
}

void makePrivateDirectory() {
    for (int attempt = 0; attempt < 11 && exitPath.tempDir.empty(); ++attempt) {
        std::string templ = norda::usableTemporaryDirectory() + "/zrc.XXXXXX";
        if (::mkdtemp(templ.data()) != nullptr) exitPath.tempDir = templ;
    }
    if (exitPath.tempDir.empty()) fatalMessage(Msg::CannotCreateFile, 253);
}

void removePrivateDirectory() {
    exitPath.tempFiles.clear();
    for (const auto& name : directoryEntries(exitPath.tempDir)) ::unlink((exitPath.tempDir + "/" + name).c_str());
    ::rmdir(exitPath.tempDir.c_str());
}

}  // namespace

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> directoryEntries(const std::string& path) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    return names;
}

const std::string& tempDirectory() {
    if (exitPath.tempDir.empty()) makePrivateDirectory();
    return exitPath.tempDir;
}

std::string makeTempFile(const std::string& prefix) {
    const std::string& dir = tempDirectory();
    for (int attempt = 0; attempt < 11; ++attempt) {
        norda::TemporaryFile file = norda::makeTemporaryFile(dir, prefix);
        if (file.fd) return registerTempFile(std::move(file.fd), file.path);
    }
    fatalMessage(Msg::CannotCreateFile, 253);
}

int tempFileDescriptor(const std::string& path) {
    auto it = recordOf(path);
    return it == exitPath.tempFiles.end() ? -1 : it->fd.get();
}

void forgetTempFile(const std::string& path) {
    auto it = recordOf(path);
    if (it == exitPath.tempFiles.end()) return;
    exitPath.tempFiles.erase(it);
}

void removeTempFile(const DriverOptions& options, const std::string& path) {
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is needed
    std::string copy = path;  // the caller's text may live in the record
    forgetTempFile(copy);
    if (options.keepTemps) return;
    executeRemoval(options, copy);
}

void removeNamedTemp(const DriverOptions& options, std::optional<std::string>& path) {
    if (!path) return;
    std::string p = *path;
    path.reset();
    removeTempFile(options, p);
}

void setExitRun(RunState* run) { exitPath.run = run; }
void setExitMessages(MessageSink* messages) { exitPath.messages = messages; }
MessageSink* exitMessages() { return exitPath.messages; }

namespace {

void removeRunFiles(RunState& run) {
    const DriverOptions& o = run.options;
    EndOfRunFiles& files = run.files;
    removeNamedTemp(o, files.saveOptFile);
    if (!dashC(o) && !dashS(o) && files.deleteCompiledObjects && !dashE(o) && !dashP(o)) {
        auto objects = files.compiledObjects;
        for (const auto& obj : objects) removeTempFile(o, obj);
    }
    for (auto* file : {&files.saveVersionFile, &files.currentAsFile, &files.w0, &files.w1, &files.w2,
                       &files.listingBase, &files.listingF, &files.listingT, &files.listingB})
        removeNamedTemp(o, *file);
}

}  // namespace

void cleanupAndExit(int status) {
    markRunEnding();
    // Without a run (memory ran out before it was made) nothing is named and nothing is kept.
    const DriverOptions* o = exitPath.run != nullptr ? &exitPath.run->options : nullptr;
    if (exitPath.run != nullptr) removeRunFiles(*exitPath.run);
    const bool keep = o != nullptr && o->keepTemps;
    // The private directory holds only this run's files: whatever is left there goes with it.
    if (!exitPath.tempDir.empty() && !keep) removePrivateDirectory();
    if (exitPath.messages != nullptr) closeCatalogs(*exitPath.messages);
    std::fflush(stdout);
    std::fflush(stderr);
    status = exitStatusAfterSignals(status);
    if (exitPath.hook != nullptr) {
        exitPath.hook(status);
        std::abort();
    }
    exitAfterCleanup(status);
}

void setExitHook(void (*hook)(int)) { exitPath.hook = hook; }

void resetTempFiles() {
    if (!exitPath.tempDir.empty()) removePrivateDirectory();
    exitPath.tempDir.clear();
}

}  // namespace zrc
