// Test harness: processes through fork/exec (only async-signal-safe calls in the child), pidfd
// waits with time-outs, and clean-up of the stand-in's shared memory.
#include "harness.h"

#include "program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace simtally_test {

namespace fs = std::filesystem;

// Gives tests a scratch directory, file helpers and child processes whose output and exit can be
// awaited with a time-out. A Process forks in its constructor, sends the child's output to a pipe
// or a file, hands out piped text line by line and learns of the exit through a pidfd. A StandIn
// wraps one: a test waits for an expected line, then kills the child or finishes it and reads its
// dump. Its destructor also removes the shared memory segments, whose keys derive from the child's
// process id.
TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "simtally-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken away the owner's rights, without which the directory could not be
    // emptied. Errors are dropped because a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened reads as empty text, which lets waitForFileText start before
    // the file exists.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool fileExists(const std::string& path) {
    struct stat st;
    // Being lstat, this also counts a symbolic link whose target is gone.
    return ::lstat(path.c_str(), &st) == 0;
}

bool waitForFileText(const std::string& path, const std::string& text, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The file is searched before the clock is checked, so even a time-out of 0 gets one look.
    while (readFile(path).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

Process::Process(const std::vector<std::string>& argv, const SpawnOptions& options) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (options.stdoutPath.empty() && ::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int outFd = options.stdoutPath.empty()
                    ? -1
                    : ::open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int errFd = options.stderrPath.empty()
                    ? -1
                    : ::open(options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Only root can change user, so without it the option has no effect and the child keeps the
    // test's user.
    bool dropToNobody = options.asNobody && ::geteuid() == 0;
    const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        norda::testing::resetSignalsForChild();
        ::dup2(outFd >= 0 ? outFd : pipeFds[1], 1);
        if (errFd >= 0) ::dup2(errFd, 2);
        // The output files were opened before the fork, so their relative paths start from the
        // test's directory and not from this one.
        if (cwd && ::chdir(cwd) != 0) ::_exit(126);
        // The user id goes last: once it is given up, the process may no longer change its groups.
        if (dropToNobody && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(125);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (outFd >= 0) ::close(outFd);
    if (errFd >= 0) ::close(errFd);
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    // This is -1 when the output goes to a file, and readLine then returns an empty string at
    // once.
    out_ = pipeFds[0];
    // If the call fails this is -1, and wait() goes straight to a waitpid without a time limit.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

Process::~Process() {
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait(30000);
    }
    if (pidfd_ >= 0) ::close(pidfd_);
    if (out_ >= 0) ::close(out_);
}

// Bytes past the newline stay in pending_: a read of "ready\nsta" returns "ready" and keeps "sta"
// for the next call. A blank line, a time-out and the end of output all give an empty string, and
// an unfinished last line is not returned.
std::string Process::readLine(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        if (out_ < 0) return {};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd fd{out_, POLLIN, 0};
        int rc = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return {};
        char buffer[4096];
        ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) {
            ::close(out_);
            out_ = -1;
            continue;
        }
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

bool Process::wait(int timeoutMs) {
    if (reaped_) return true;
    if (pidfd_ >= 0) {
        pollfd fd{pidfd_, POLLIN, 0};
        int rc;
        while ((rc = ::poll(&fd, 1, timeoutMs)) < 0 && errno == EINTR) {}
        // A false leaves the child unreaped, so the call can be repeated. Otherwise the pidfd
        // became readable because the child ended, and waitpid returns without blocking.
        if (rc == 0) return false;
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    reaped_ = true;
    exited_ = WIFEXITED(status);
    exitCode_ = exited_ ? WEXITSTATUS(status) : -1;
    signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return true;
}

void Process::signal(int sig) {
    // Once reaped, the process id may belong to another process.
    if (!reaped_) ::kill(pid_, sig);
}

std::string standInPath() { return SIMTALLY_STANDIN; }

std::string fixturePath(const std::string& name) { return std::string(SIMTALLY_FIXTURES) + "/" + name; }

namespace {
// The shift frees the two low bits for the segment number: process 1000 gives 4000, so its
// segments have the keys 4001 and 4002.
key_t baseKey(pid_t pid) { return static_cast<key_t>(static_cast<uint32_t>(pid) << 2); }
}  // namespace

void removeSegments(pid_t writerPid) {
    for (int low : {1, 2}) {
        // Size 0 without flags looks up an existing segment and never creates one.
        int id = ::shmget(baseKey(writerPid) | low, 0, 0);
        if (id >= 0) ::shmctl(id, IPC_RMID, nullptr);
    }
}

bool segmentExists(pid_t writerPid) {
    return ::shmget(baseKey(writerPid) | 1, 0, 0) >= 0 || ::shmget(baseKey(writerPid) | 2, 0, 0) >= 0;
}

std::vector<std::string> StandIn::command(const TempDir& dir, const std::string& fixtureText,
                                          const std::vector<std::string>& switches) {
    std::vector<std::string> argv{standInPath(), "--dump", dir.file("control.dump")};
    argv.insert(argv.end(), switches.begin(), switches.end());
    // The constructor calls this to build the process's arguments, so the stream file is written
    // before the child starts.
    writeFile(dir.file("stream.txt"), fixtureText);
    argv.push_back(dir.file("stream.txt"));
    return argv;
}

StandIn::StandIn(const TempDir& dir, const std::string& fixtureText, const std::vector<std::string>& switches)
    : dumpPath_(dir.file("control.dump")), process_(command(dir, fixtureText, switches), SpawnOptions{}) {}

StandIn::~StandIn() {
    // Does nothing if kill() or finish() has already reaped the child.
    process_.signal(SIGTERM);
    if (!process_.wait(30000)) process_.signal(SIGKILL);
    process_.wait(30000);
    removeSegments(process_.pid());
}

void StandIn::kill(bool reap) {
    process_.signal(SIGKILL);
    // Unreaped, the dead child stays a zombie and its process id is not reused until a later wait.
    if (reap) process_.wait(60000);
}

bool StandIn::waitFor(const std::string& wanted, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // All lines share one deadline, and lines other than the wanted one are dropped.
        std::string line = process_.readLine(static_cast<int>(left.count()));
        if (line == wanted) return true;
        if (line.empty()) return false;
    }
}

std::map<std::string, unsigned long long> StandIn::finish() {
    process_.signal(SIGTERM);
    // The dump is read only after this wait, so that a child that ends in time has finished
    // writing it.
    process_.wait(60000);
    std::map<std::string, unsigned long long> fields;
    std::istringstream dump(readFile(dumpPath_));
    std::string line;
    while (std::getline(dump, line)) {
        size_t eq = line.find('=');
        // The line "a=5" stores 5 under "a"; a repeated name keeps its last value, and stoull
        // throws on a value that does not start with a number.
        if (eq != std::string::npos) fields[line.substr(0, eq)] = std::stoull(line.substr(eq + 1));
    }
    return fields;
}

}  // namespace simtally_test
