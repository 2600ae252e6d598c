// Running the compiler's components: path resolution per slot, the echo of -v, -V and -#, and
// one child at a time.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver_state.h"

namespace zrc {

// The path a slot's program runs as (-B, -t and -qpath prefixes), found once per slot in the run.
std::optional<std::string> componentPath(RunState& run, const std::optional<std::string>& program, Slot slot);
bool componentExists(RunState& run, const std::string& program, Slot slot);
// One run of a component as a value: what a step wants run, which one executor prints under
// -#, -v and -V and runs unless -# was given.
struct Job {
    std::string program;                                           // the resolved path
    std::vector<std::string> argv;                                 // entry 0 is `program`
    std::vector<std::pair<std::string, std::string>> environment;  // (name, value) exported first
    std::optional<std::string> stdoutTo;                           // standard output redirected here
    std::vector<std::string> filesToRemove;                        // temporary files removed after success
};

// An argument vector as a step builds it: entry 0 is the program's name until the job resolves it.
using Argv = std::vector<std::string>;

// The job that runs `program` in `slot` with `argv`: the path resolved (message 23 when there is
// none) and put in entry 0, and the environment the slot needs.
Job componentJob(RunState& run, const std::string& program, Slot slot, Argv argv);
// -# shows every command, export and removal and does none of them. This is where that rule
// lives; a step whose course depends on what ran asks here.
bool commandsRun(const DriverOptions& options);
// Exports, echoes and (unless -#) runs the job, then removes its files; returns its exit status
// (0 under -#). A job killed by a signal ends the run.
int execute(RunState& run, const Job& job);
// Shows (-v, -V, -#) and, unless -#, does the removal of a file.
void executeRemoval(const DriverOptions& options, const std::string& path);
// Runs args without echo (nothing under -#: -1); optionally captures standard output. Returns
// the exit status, or -1.
int runQuietly(const DriverOptions& options, std::vector<std::string> args, std::string* output);
// execute(componentJob(program, slot, argv)).
int runComponent(RunState& run, const std::string& program, Slot slot, Argv argv);
void noteComponentReturnCode(RunState& run, int rc);

// -# and -v show every command, export and removal as it is done (-# only shows it).
bool echoingCommands(const DriverOptions& options);
void echoCommand(const DriverOptions& options, const std::string& program, const std::vector<std::string>& argv);
std::string echoExecLine(const std::string& program, const std::vector<std::string>& argv);
std::string echoShellLine(const std::string& program, const std::vector<std::string>& argv);

// The file a program name runs as: a name with '/' as it stands, else the first executable
// match on PATH (the empty text when none, which exec refuses), so that the child only calls execv.
std::string resolveExecutable(const std::string& program);

}  // namespace zrc
