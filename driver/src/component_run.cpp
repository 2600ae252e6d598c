// Running components one at a time: path prefixes from -B, -t, -qpath and ZR_LINKER, the
// echo forms, fork/exec/wait, status handling, and the driver's terminating signals, which are
// kept blocked and taken only while it waits for a child (or checked at exit).
#include "component_run.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "compile_pipeline.h"
#include "component_env.h"
#include "driver_state.h"
#include "file_names.h"
#include "messages.h"
#include "option_table.h"
#include "temp_files.h"
#include "word_lists.h"

namespace zrc {
namespace {

constexpr int kTerminatingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
sigset_t originalMask;
sigset_t handledSignals;  // terminating signals not ignored at start
bool signalsInstalled = false;

std::string errorReason(int err) {
    // Error numbers past the system's table take the catalog's reason text.
    const char* text = ::strerrordesc_np(err);
    if (text == nullptr) return getMessageText(26);
    return text;
}

std::string shellQuoted(const std::string& arg) {
    if (arg.find(' ') != std::string::npos) {
        if (arg.find_first_of("*$[") == std::string::npos) return "\"" + arg + "\"";
        return "'" + arg + "'";
    }
    if (arg.find('(') != std::string::npos) return "\"" + arg + "\"";
    return arg;
}

// Waits for `pid`; a terminating signal taken meanwhile ends the run with 251 once the child has gone.
int waitForChild(pid_t pid) {
    sigset_t waitSet = handledSignals;
    sigaddset(&waitSet, SIGCHLD);
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return 0;
        if (!signalsInstalled) {
            r = ::waitpid(pid, &status, 0);
            if (r == pid) return status;
            continue;
        }
        timespec timeout{0, 50 * 1000 * 1000};
        int sig = ::sigtimedwait(&waitSet, nullptr, &timeout);
        if (sig == SIGHUP || sig == SIGINT || sig == SIGQUIT || sig == SIGTERM) {
            for (int s : kTerminatingSignals) std::signal(s, SIG_IGN);
            // A terminal's signals reach the whole process group; a SIGTERM is usually sent to
            // the driver alone, so the component is stopped on its behalf.
            if (sig == SIGTERM) ::kill(pid, SIGTERM);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            cleanupAndExit(251);
        }
    }
}

}  // namespace

std::string resolveExecutable(const std::string& program) {
    if (program.empty() || program.find('/') != std::string::npos) return program;
    const char* pathEnv = std::getenv("PATH");
    std::string path = pathEnv ? pathEnv : "/bin:/usr/bin";
    for (const std::string& dir : splitFields(path, ':')) {
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    // Not on the search path: never a file of that name in the current directory.
    return std::string();
}

std::vector<std::string>& scratch() { return slotArgs('?'); }
void scratchReset(const std::string& first) {
    scratch().clear();
    scratch().push_back(first);
}
void scratchAdd(const std::string& text) { scratch().push_back(text); }

std::optional<std::string> componentPath(const std::optional<std::string>& program, char slotLetter) {
    if (!program) return std::nullopt;
    int index = slotIndex(slotLetter);
    if (slotLetter == '?' || index == kNoSlot) return program;
    ComponentSlot& slot = g.slots[index];
    if (slot.path) return slot.path;
    if (slot.prefix) {
        slot.path = *slot.prefix + baseName(*program);
        return slot.path;
    }
    if (g.minusBPrefix) {
        char letter = slotLetter == 'C' ? 'c' : slotLetter;
        if (!g.minusTLetters.empty() && g.minusTLetters.find(letter) == std::string::npos) return program;
        slot.path = *g.minusBPrefix + baseName(*program);
        return slot.path;
    }
    return program;
}

bool componentExists(const std::string& program, char slotLetter) {
    int index = slotIndex(slotLetter);
    auto path = componentPath(program, slotLetter);
    if (index != kNoSlot && path && *path != program) return true;
    ComponentSlot* slot = index != kNoSlot ? &g.slots[index] : nullptr;
    if (slot && slot->existState != 0) return slot->existState == 1;
    struct stat st {};
    bool exists = !(::stat(path->c_str(), &st) != 0 && errno == ENOENT);
    if (slot) slot->existState = exists ? 1 : 2;
    return exists;
}

std::string echoExecLine(const std::string& program, const std::vector<std::string>& argv) {
    std::string line = "exec: " + program + "(";
    for (const auto& a : argv) line += a + ",";
    return line + "NULL) \n";
}

std::string echoShellLine(const std::string& program, const std::vector<std::string>& argv) {
    std::string line = program + " ";
    for (std::size_t i = 1; i < argv.size(); ++i) line += shellQuoted(argv[i]) + " ";
    return line + "\n";
}

bool echoingCommands() { return optionCount(kOptHash) > 0 || optionCount(kOptV) > 0; }

void echoCommand(const std::string& program, const std::vector<std::string>& argv) {
    std::string line = g.echoShellForm ? echoShellLine(program, argv) : echoExecLine(program, argv);
    std::fputs(line.c_str(), stdout);
}

int runComponent(const std::string& program, char slot) {
    auto file = componentPath(program, slot);
    if (!file) fatalMessage(23, 252, {std::string(1, slot)});
    if (pendingTerminationSignal()) cleanupAndExit(251);
    auto& args = scratch();
    if (args.empty())
        args.push_back(*file);
    else
        args[0] = *file;
    if (slot == 'b' || slot == 'I' || slot == 'L') {
        exportVariable(*componentPath(g.backend, 'b'), "ZR_BACKEND");
        g.linker = configuredLinkerPath();
        exportVariable(*componentPath(g.linker, 'l'), "ZR_LINKER");
        if (!g.backendRunsDisassembler) exportVariable(*componentPath(g.disassembler, 'd'), "ZR_DIS");
    }
    if (echoingCommands()) echoCommand(*file, args);
    if (optionCount(kOptHash) > 0) return 0;

    // Everything the child needs is prepared before fork: only async-signal-safe calls follow.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A file without an interpreter line runs through the shell, as a search-path exec would.
    std::string shell = "/bin/sh";
    bool redirect = g.redirectActive && g.redirectStdout;
    std::string redirectNote = ">" + g.redirectPath + "\n";
    bool verbose = optionCount(kOptV) > 0;
    std::string executable = resolveExecutable(*file);
    std::vector<char*> shellArgv{shell.data(), executable.data()};
    shellArgv.insert(shellArgv.end(), argv.begin() + 1, argv.end());
    std::fflush(stdout);
    std::fflush(stderr);
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) fatalMessage(22, 254, {errorReason(errno)});
    pid_t pid = ::fork();
    if (pid < 0) {
        int err = errno;
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        fatalMessage(22, 254, {errorReason(err)});
    }
    if (pid == 0) {
        ::close(errPipe[0]);
        restoreChildSignals();
        if (redirect) {
            if (verbose) (void)!::write(1, redirectNote.data(), redirectNote.size());
            int fd = ::open(g.redirectPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (fd < 0) {
                int code[2] = {1, 0};
                (void)!::write(errPipe[1], code, sizeof code);
                ::_exit(253);
            }
            ::dup2(fd, 1);
            ::close(fd);
        }
        ::execv(executable.c_str(), argv.data());
        if (errno == ENOEXEC) ::execv(shell.c_str(), shellArgv.data());
        int code[2] = {2, errno};
        (void)!::write(errPipe[1], code, sizeof code);
        ::_exit(255);
    }
    ::close(errPipe[1]);
    int code[2] = {0, 0};
    ssize_t got;
    do {
        got = ::read(errPipe[0], code, sizeof code);
    } while (got < 0 && errno == EINTR);
    ::close(errPipe[0]);
    // The child's failure is reported on its behalf, as the child would have.
    if (got == static_cast<ssize_t>(sizeof code)) {
        if (code[0] == 1) printMessage(25, kSevere);
        if (code[0] == 2) printMessage(21, kSevere, {*file, errorReason(code[1])});
    }
    int status = waitForChild(pid);
    std::fflush(stdout);
    std::fflush(stderr);
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        if (sig > 3) printMessage(24, kSevere, {*file, static_cast<long>(sig)});
        if (g.listingF || g.listingB || g.listingT) mergeListings();
        cleanupAndExit(251);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
}

void noteComponentReturnCode(int rc) {
    keepWorstReturnCode(rc);
    if (rc == 34) printMessage(19, kSevere);
    if (rc == 39 || rc == 40 || rc == 41 || rc == 42 || rc == 43 || rc == 46) printMessage(30, kSevere);
}

void installSignalHandling() {
    // Children inherited as auto-reaped would leave no status to wait for: every failure would read as success.
    std::signal(SIGCHLD, SIG_DFL);
    sigprocmask(SIG_SETMASK, nullptr, &originalMask);
    sigemptyset(&handledSignals);
    for (int s : kTerminatingSignals) {
        struct sigaction old {};
        sigaction(s, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;
        sigaddset(&handledSignals, s);
    }
    sigset_t block = handledSignals;
    sigaddset(&block, SIGCHLD);
    sigprocmask(SIG_BLOCK, &block, nullptr);
    signalsInstalled = true;
}

bool pendingTerminationSignal() {
    if (!signalsInstalled) return false;
    sigset_t pending;
    sigpending(&pending);
    for (int s : kTerminatingSignals)
        if (sigismember(&handledSignals, s) && sigismember(&pending, s)) return true;
    return false;
}

void restoreChildSignals() {
    if (signalsInstalled) sigprocmask(SIG_SETMASK, &originalMask, nullptr);
}

}  // namespace zrc
