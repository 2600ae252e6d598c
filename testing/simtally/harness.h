// Test harness for simtally's end-to-end tests: temporary directories, background processes,
// and the stand-in emitter whose segments are removed whatever way a test ends.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace simtally_test {

// A fresh directory, removed with its contents at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
bool fileExists(const std::string& path);
// Waits until the file holds `text`, looking every few milliseconds; false after `timeoutMs`.
bool waitForFileText(const std::string& path, const std::string& text, int timeoutMs);

struct SpawnOptions {
    std::string cwd;
    std::string stdoutPath;  // empty: a pipe the caller reads with readLine
    std::string stderrPath;  // empty: inherited
    bool asNobody = false;   // when running as root, drop to an unprivileged user first
};

// A child process, killed and reaped at the end of the test if it still runs.
class Process {
public:
    Process(const std::vector<std::string>& argv, const SpawnOptions& options);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // Next line of the piped standard output, without its newline; empty on time-out or end.
    std::string readLine(int timeoutMs);
    // Waits for the end; false on time-out.
    bool wait(int timeoutMs);
    bool exited() const { return exited_; }
    int exitCode() const { return exitCode_; }
    int termSignal() const { return signal_; }
    void signal(int sig);

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int out_ = -1;
    std::string pending_;
    bool reaped_ = false;
    bool exited_ = false;
    int exitCode_ = -1;
    int signal_ = 0;
};

// The stand-in emitter, started with extra switches and a fixture; its segments (keys from its
// pid) are removed when this object goes, even if the stand-in was killed.
class StandIn {
public:
    StandIn(const TempDir& dir, const std::string& fixtureText, const std::vector<std::string>& switches = {});
    ~StandIn();
    pid_t pid() const { return process_.pid(); }
    std::string pidText() const { return std::to_string(pid()); }
    bool waitFor(const std::string& line, int timeoutMs = 60000);
    // Ends the stand-in at once, as a simulator that crashes; reaped unless `reap` is false (it
    // stays a zombie until this object goes).
    void kill(bool reap = true);
    // Ends the stand-in (if still running) and reads its dump of the control block.
    std::map<std::string, unsigned long long> finish();

private:
    static std::vector<std::string> command(const TempDir& dir, const std::string& fixtureText,
                                            const std::vector<std::string>& switches);
    std::string dumpPath_;
    Process process_;
};

std::string standInPath();
std::string fixturePath(const std::string& name);
void removeSegments(pid_t writerPid);
bool segmentExists(pid_t writerPid);

}  // namespace simtally_test

#include "program.h"

namespace simtally_test {

// Run options for a program started in `dir`.
inline norda::testing::RunOptions inDir(const std::string& dir, int timeoutMs = 60000) {
    norda::testing::RunOptions options;
    options.cwd = dir;
    options.timeoutMs = timeoutMs;
    return options;
}

}  // namespace simtally_test
