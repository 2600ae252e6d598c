// Running components one at a time: path prefixes from -B, -t, -qpath and ZR_LINKER, the
// echo forms, fork/exec/wait and status handling.
#include "component_run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/owned_fd.h"
#include "compile_pipeline.h"
#include "component_env.h"
#include "driver_state.h"
#include "file_names.h"
#include "messages.h"
#include "option_table.h"
#include "run_signals.h"
#include "temp_files.h"
#include "word_lists.h"

namespace zrc {
namespace {

// Turns a program, a slot and an argument vector into a child process and an exit status. A job is
// built first, with its path resolved and its environment listed; executing it exports, echoes,
// forks, waits and then removes its temporary files. Resolved paths and existence answers are kept
// per slot in the run state, so the first answer holds for later calls. Pending signals are
// checked between the steps, and the quiet runner bypasses jobs, echo and slots altogether.
std::string errorReason(int err) {
    // Error numbers past the system's table take the catalog's reason text.
    const char* text = ::strerrordesc_np(err);
    if (text == nullptr) return getMessageText(Msg::UnknownError);
    return text;
}

// For the echo only; the child gets its arguments unquoted. An argument with a space gets double
// quotes, or single quotes if it also holds *, $ or [, so that a pasted line does not expand it: a
// $b becomes 'a $b'. Without a space, only an opening parenthesis brings quotes.
std::string shellQuoted(const std::string& arg) {
    if (arg.find(' ') != std::string::npos) {
        if (arg.find_first_of("*$[") == std::string::npos) return "\"" + arg + "\"";
        return "'" + arg + "'";
    }
    if (arg.find('(') != std::string::npos) return "\"" + arg + "\"";
    return arg;
}

}  // namespace

std::string resolveExecutable(const std::string& program) {
    if (program.empty() || program.find('/') != std::string::npos) return program;
    const char* pathEnv = std::getenv("PATH");
    std::string path = pathEnv ? pathEnv : "/bin:/usr/bin";
    for (const std::string& dir : splitFields(path, ':')) {
        // An empty field in the search path means the current directory, as in a shell.
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        struct stat st {};
        // The regular-file test is needed because access with X_OK also succeeds on a searchable
        // directory.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    // Not on the search path: never a file of that name in the current directory.
    return std::string();
}

// The first rule that applies wins: the path already found for the slot, the slot's own prefix,
// then the -B prefix. A program that no prefix touches is returned as given and is not remembered,
// so a later call may pass another one.
std::optional<std::string> componentPath(RunState& run, const std::optional<std::string>& program, Slot slotName) {
    if (!program) return std::nullopt;
    if (slotName == Slot::Scratch) return program;
    ResolvedComponent& resolved = resolvedComponent(run, slotName);
    if (resolved.path) return resolved.path;
    if (const OptText& prefix = slotState(run.options, slotName).prefix) {
        // The prefix is joined as it stands, without a slash: "/opt/x/" and "/usr/bin/ld" give
        // "/opt/x/ld".
        resolved.path = *prefix + baseName(*program);
        return resolved.path;
    }
    if (run.options.minusBPrefix) {
        // The C++ front end has no letter of its own here and is selected by the front end's.
        char letter = letterOf(slotName == Slot::CxxFrontEnd ? Slot::FrontEnd : slotName);
        // With no -t letters the -B prefix covers every slot that reaches this point; otherwise
        // only the slots listed.
        if (!run.options.minusTLetters.empty() && run.options.minusTLetters.find(letter) == std::string::npos)
            return program;
        resolved.path = *run.options.minusBPrefix + baseName(*program);
        return resolved.path;
    }
    return program;
}

bool componentExists(RunState& run, const std::string& program, Slot slotName) {
    auto path = componentPath(run, program, slotName);
    // A path changed by a prefix counts as present without a look at the disk.
    if (path && *path != program) return true;
    ResolvedComponent& resolved = resolvedComponent(run, slotName);
    if (resolved.existState != 0) return resolved.existState == 1;
    struct stat st {};
    // Only ENOENT counts as missing. A file that cannot be examined for another reason, such as a
    // closed directory, is reported as present.
    bool exists = !(::stat(path->c_str(), &st) != 0 && errno == ENOENT);
    // Zero means not yet asked, so the answers stored are 1 for present and 2 for missing.
    resolved.existState = exists ? 1 : 2;
    return exists;
}

std::string echoExecLine(const std::string& program, const std::vector<std::string>& argv) {
    std::string line = "exec: " + program + "(";
    for (const auto& a : argv) line += a + ",";
    return line + "NULL) \n";
}

std::string echoShellLine(const std::string& program, const std::vector<std::string>& argv) {
    std::string line = program + " ";
    // Entry 0 is skipped because the program has already been written in its place.
    for (std::size_t i = 1; i < argv.size(); ++i) line += shellQuoted(argv[i]) + " ";
    return line + "\n";
}

bool echoingCommands(const DriverOptions& options) {
    return optionCount(options, Opt::ShowOnly) > 0 || optionCount(options, Opt::Verbose) > 0;
}

void echoCommand(const DriverOptions& options, const std::string& program, const std::vector<std::string>& argv) {
    std::string line = options.echoShellForm ? echoShellLine(program, argv) : echoExecLine(program, argv);
    std::fputs(line.c_str(), stdout);
    // A pipe that nobody reads holds the driver here until a signal cuts the write short.
    endIfSignalled();
}

Job componentJob(RunState& run, const std::string& program, Slot slot, Argv argv) {
    auto file = componentPath(run, program, slot);
    // Slots are optional programs; asking to run one that has none ends the driver with status
    // 252.
    if (!file) fatalMessage(Msg::NoProgramForSlot, 252, {std::string(1, letterOf(slot))});
    endIfSignalled();
    if (argv.empty())
        argv.push_back(*file);
    else
        argv[0] = *file;
    Job job{*file, std::move(argv), {}, std::nullopt, {}};
    // These steps are told the paths of further tools through the environment, with the same
    // prefixes applied as when the driver runs those tools itself.
    if (slot == Slot::BackEnd || slot == Slot::IpaCompile || slot == Slot::IpaLink) {
        job.environment.emplace_back("ZR_BACKEND", *componentPath(run, run.options.backend, Slot::BackEnd));
        job.environment.emplace_back("ZR_LINKER", *componentPath(run, configuredLinkerPath(run.options), Slot::Linker));
        if (!run.options.backendRunsDisassembler)
            job.environment.emplace_back("ZR_DIS", *componentPath(run, run.options.disassembler, Slot::Disassembler));
    }
    return job;
}

namespace {

// What the child reports through its status pipe when it cannot become the component.
enum ChildFailure : int { kNoFailure = 0, kRedirectFailed = 1, kExecFailed = 2 };

// Everything the child needs, made before fork: between fork and exec only async-signal-safe
// calls follow.
struct ChildPlan {
    std::vector<std::string> args;
    // These pointers refer into args, so args must neither change nor move once they are taken.
    std::vector<char*> argv;
    std::string shell = "/bin/sh";
    std::string executable;
    std::vector<char*> shellArgv;
    std::string redirectPath;
    std::string redirectNote;
    bool redirect = false;
    bool verbose = false;

    ChildPlan(const DriverOptions& options, const Job& job)
        : args(job.argv), executable(resolveExecutable(job.program)) {
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // A file without an interpreter line runs through the shell, as a search-path exec would.
        shellArgv = {shell.data(), executable.data()};
        // The copy starts behind entry 0 and takes the closing null along: {run, -c} becomes
        // /bin/sh, the resolved path, -c, null.
        shellArgv.insert(shellArgv.end(), argv.begin() + 1, argv.end());
        redirect = job.stdoutTo.has_value();
        redirectPath = job.stdoutTo.value_or("");
        // Joined here because building a string allocates, which is not allowed in the child after
        // fork.
        redirectNote = ">" + redirectPath + "\n";
        verbose = optionCount(options, Opt::Verbose) > 0;
    }
};

[[noreturn]] void becomeComponent(const ChildPlan& plan, int statusPipe) {
    restoreChildSignals();
    if (plan.redirect) {
        // Written before descriptor 1 is replaced, so the note reaches the driver's output and not
        // the target file.
        if (plan.verbose) (void)!::write(1, plan.redirectNote.data(), plan.redirectNote.size());
        int fd = ::open(plan.redirectPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0) {
            int code[2] = {kRedirectFailed, 0};
            (void)!::write(statusPipe, code, sizeof code);
            ::_exit(253);
        }
        ::dup2(fd, 1);
        ::close(fd);
    }
    ::execv(plan.executable.c_str(), plan.argv.data());
    // A second failure replaces errno, so the parent is told about the last attempt.
    if (errno == ENOEXEC) ::execv(plan.shell.c_str(), plan.shellArgv.data());
    int code[2] = {kExecFailed, errno};
    (void)!::write(statusPipe, code, sizeof code);
    ::_exit(255);
}

// Starts the job's program and waits for it; returns the wait status.
int spawnAndWait(const DriverOptions& options, const Job& job) {
    ChildPlan plan(options, job);
    // Flushed before the fork so that the driver's earlier text comes ahead of anything the
    // component writes.
    std::fflush(stdout);
    std::fflush(stderr);
    endIfSignalled();
    int ends[2];
    // Close-on-exec makes success visible: a working exec closes the child's end with nothing
    // written, and the parent reads end of file.
    if (::pipe2(ends, O_CLOEXEC) != 0) fatalMessage(Msg::CannotFork, 254, {errorReason(errno)});
    norda::UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    pid_t pid = 0;
    {
        SignalsHeldForFork held;
        // The child never leaves this block, since becomeComponent does not return; the parent
        // releases the signals at its end.
        pid = ::fork();
        if (pid == 0) becomeComponent(plan, writeEnd.get());
    }
    if (pid < 0) {
        // Saved first, because closing the descriptors may change errno.
        int err = errno;
        readEnd.reset();
        writeEnd.reset();
        fatalMessage(Msg::CannotFork, 254, {errorReason(err)});
    }
    // The parent's own copy must go before the read, or end of file would never arrive.
    writeEnd.reset();
    int code[2] = {kNoFailure, 0};
    // A child stuck before its exec (a redirection into a FIFO) must not hold a signal off.
    ssize_t got = readUnlessSignalled(readEnd.get(), code, sizeof code);
    readEnd.reset();
    // The child's failure is reported on its behalf, as the child would have.
    if (got == static_cast<ssize_t>(sizeof code)) {
        // The status still comes from the wait: 253 after a failed redirection, 255 after a failed
        // exec.
        if (code[0] == kRedirectFailed) printMessage(Msg::CannotCreateFile, kSevere);
        if (code[0] == kExecFailed) printMessage(Msg::CannotRun, kSevere, {job.program, errorReason(code[1])});
    }
    return waitForChild(pid);
}

}  // namespace

namespace {

// Runs the job; a job killed by a signal ends the run once its listings are merged.
int runJob(RunState& run, const Job& job) {
    int status = spawnAndWait(run.options, job);
    std::fflush(stdout);
    std::fflush(stderr);
    endIfSignalled();
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        // Signals 1 to 3 (hangup, interrupt and quit) end the run without this message.
        if (sig > 3) printMessage(Msg::EndedOnSignal, kSevere, {job.program, static_cast<long>(sig)});
        if (run.files.listingF || run.files.listingB || run.files.listingT) mergeListings(run);
        cleanupAndExit(251);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
}

}  // namespace

int runQuietly(const DriverOptions& options, std::vector<std::string> args, std::string* output) {
    // Callers see the same -1 for a command that was not run and for one that failed to start or
    // was killed.
    if (!commandsRun(options)) return -1;
    constexpr std::size_t kOutputBound = 64 << 20;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Resolved before the fork, as the search allocates memory; args must therefore hold at least
    // the program name.
    const std::string executable = resolveExecutable(args[0]);
    norda::UniqueFd readEnd, writeEnd;
    if (output) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return -1;
        readEnd.reset(out[0]);
        writeEnd.reset(out[1]);
    }
    std::fflush(stdout);
    pid_t pid = 0;
    {
        SignalsHeldForFork held;
        pid = ::fork();
        if (pid == 0) {
            restoreChildSignals();
            // The duplicate does not inherit close-on-exec, so descriptor 1 survives the exec
            // while both pipe ends close.
            if (output) ::dup2(writeEnd.get(), 1);
            ::execv(executable.c_str(), argv.data());
            ::_exit(127);
        }
    }
    if (pid < 0) return -1;
    if (output) {
        writeEnd.reset();
        // A signal stops the reading; the wait then ends the run once the program has gone.
        (void)readToEndUnlessSignalled(readEnd.get(), kOutputBound, *output);
        // Closed before the wait, so a program still writing beyond the bound gets an error
        // instead of blocking on a full pipe.
        readEnd.reset();
    }
    const int status = waitForChild(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool commandsRun(const DriverOptions& options) { return optionCount(options, Opt::ShowOnly) == 0; }

void executeRemoval(const DriverOptions& options, const std::string& path) {
    // A run ended by a signal shows its removals only while its output still takes them.
    if (echoingCommands(options) && !(signalTaken() && std::ferror(stdout))) {
        std::printf(optionCount(options, Opt::ShellVerbose) > 0 ? "rm %s\n" : "unlink: %s\n", path.c_str());
        endIfSignalled();
    }
    // The result is ignored, so a file that is already gone is no error.
    if (commandsRun(options)) ::unlink(path.c_str());
}

int execute(RunState& run, const Job& job) {
    const DriverOptions& options = run.options;
    // Set in the driver itself, so these values stay in force for later jobs too.
    for (const auto& [name, value] : job.environment) exportVariable(options, value, name);
    if (echoingCommands(options)) echoCommand(options, job.program, job.argv);
    const int status = commandsRun(options) ? runJob(run, job) : 0;
    // Reached for a nonzero exit status as well; a job killed by a signal has already ended the
    // run.
    for (const auto& file : job.filesToRemove) removeTempFile(options, file);
    return status;
}

int runComponent(RunState& run, const std::string& program, Slot slot, Argv argv) {
    return execute(run, componentJob(run, program, slot, std::move(argv)));
}

void noteComponentReturnCode(RunState& run, int rc) {
    keepWorstReturnCode(run, rc);
    // Codes outside these two tests, such as 44, are recorded without a message here.
    if (rc == 34) printMessage(Msg::OutOfMemory, kSevere);
    if (rc == 39 || rc == 40 || rc == 41 || rc == 42 || rc == 43 || rc == 46)
        printMessage(Msg::ComponentSevereError, kSevere);
}

}  // namespace zrc
