// Running the compiler's components: path resolution per slot, the echo of -v, -V and -#,
// one child at a time, and the driver's own hang-up, interrupt and quit handling.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver_state.h"

namespace zrc {

std::optional<std::string> componentPath(const std::optional<std::string>& program, Slot slot);
bool componentExists(const std::string& program, Slot slot);
// Runs the scratch list with entry 0 replaced by the resolved program path.
int runComponent(const std::string& program, Slot slot);
void noteComponentReturnCode(int rc);

// -# and -v show every command, export and removal as it is done (-# only shows it).
bool echoingCommands();
void echoCommand(const std::string& program, const std::vector<std::string>& argv);
std::string echoExecLine(const std::string& program, const std::vector<std::string>& argv);
std::string echoShellLine(const std::string& program, const std::vector<std::string>& argv);

// Scratch list helpers.
std::vector<std::string>& scratch();
void scratchReset(const std::string& first);
void scratchAdd(const std::string& text);

// The file a program name runs as: a name with '/' as it stands, else the first executable
// match on PATH (the empty text when none, which exec refuses), so that the child only calls execv.
std::string resolveExecutable(const std::string& program);

void installSignalHandling();
bool pendingTerminationSignal();
// The signal mask and dispositions a child starts with.
void restoreChildSignals();

}  // namespace zrc
