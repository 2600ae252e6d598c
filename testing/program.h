// Starting the kit's programs from C++ tests, always through testing/run-program,
// so that a runner prefix (NORDA_RUNNER) applies to every start in one place.
#pragma once

#include <string>
#include <vector>

namespace norda::testing {

// The argument vector that starts program `name` with `args`.
std::vector<std::string> programCommand(const std::string& name, const std::vector<std::string>& args = {});

// How many times longer than natively things may take: NORDA_TIME_FACTOR when set (the sanitizer
// builds set it), else 10 under an emulator (NORDA_RUNNER), else 1. Bounds on waits for a
// condition are multiplied by it, never shortened.
double timeFactor();
// A time bound of `ms` milliseconds natively, scaled by timeFactor().
int scaledMs(int ms);

// Directory of the shared test helpers and stand-ins (testing/).
std::string testingDir();

struct RunOptions {
    std::string input;             // written to standard input, which is then closed
    std::vector<std::string> env;  // extra NAME=VALUE entries over the test's environment
    std::string cwd;               // working directory; empty keeps the test's
    int timeoutMs = 60000;         // the child is killed after this
};

struct RunResult {
    bool exited = false;  // ended by exit (exitCode valid) rather than a signal
    int exitCode = -1;
    int signal = 0;
    bool timedOut = false;
    std::string out;
    std::string err;
};

// For a child between fork and exec (async-signal-safe): SIGINT, SIGQUIT, SIGPIPE and SIGTERM back
// to their default actions and no signal blocked, so a program under test never inherits what the
// test runner was started with (ignored under nohup or after '&') or what the test set for itself.
void resetSignalsForChild() noexcept;

// Runs any argument vector to its end, feeding input and collecting both outputs.
RunResult runCommand(const std::vector<std::string>& argv, const RunOptions& options = {});

// Runs one of the kit's programs to its end.
RunResult runProgram(const std::string& name, const std::vector<std::string>& args = {},
                     const RunOptions& options = {});

}  // namespace norda::testing
