// Child-process plumbing for tests: fork/exec with pipes, a poll loop and a time-out.
#include "program.h"

#include "support/owned_fd.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Runs a command to its end under a deadline. The argument and environment arrays are built first,
// then a forked child gets three pipes as its standard streams and executes the command. Meanwhile
// the parent's poll loop feeds the input and gathers both outputs side by side, so that neither
// process blocks for good on a full pipe. The parent then closes its ends and reaps the child, and
// the status tells an exit from a signal.
extern char** environ;

namespace norda::testing {

using norda::UniqueFd;

namespace {

// A variable that is set but empty counts as unset.
std::string envOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

}  // namespace

void resetSignalsForChild() noexcept {
    // An exec resets caught signals by itself, but ignored signals and the blocked mask pass
    // through it, so both are undone here.
    for (int signo : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM}) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signo, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

double timeFactor() {
    const char* factor = std::getenv("NORDA_TIME_FACTOR");
    if (factor && *factor) return std::strtod(factor, nullptr);
    const char* runner = std::getenv("NORDA_RUNNER");
    return runner && *runner ? 10.0 : 1.0;
}

// With a factor of 2.5, 1000 ms becomes 2500 ms; a fraction of a millisecond is dropped.
int scaledMs(int ms) { return static_cast<int>(ms * timeFactor()); }

std::string testingDir() { return envOr("NORDA_TESTING_DIR", NORDA_DEFAULT_TESTING_DIR); }

std::vector<std::string> programCommand(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv{testingDir() + "/run-program", name};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

namespace {

// Everything the child needs, built before fork: only async-signal-safe calls after it.
struct ChildPlan {
    // Points into the caller's strings, which must outlive the plan.
    std::vector<char*> argv;
    std::vector<std::string> envStrings;
    std::vector<char*> envp;
};

ChildPlan planChild(const std::vector<std::string>& argv, const RunOptions& options) {
    ChildPlan plan;
    for (const auto& a : argv) plan.argv.push_back(const_cast<char*>(a.c_str()));
    plan.argv.push_back(nullptr);
    for (char** e = environ; *e; ++e) plan.envStrings.emplace_back(*e);
    if (!getenv("NORDA_BIN_DIR")) plan.envStrings.push_back(std::string("NORDA_BIN_DIR=") + NORDA_DEFAULT_BIN_DIR);
    plan.envStrings.insert(plan.envStrings.end(), options.env.begin(), options.env.end());
    // The pointers are taken only when the last string is in: a vector that grows moves its
    // strings, and a short string may hold its characters inside itself, so earlier pointers would
    // dangle.
    for (const auto& e : plan.envStrings) plan.envp.push_back(const_cast<char*>(e.c_str()));
    plan.envp.push_back(nullptr);
    return plan;
}

struct Pipe {
    UniqueFd read, write;
};

Pipe makePipe() {
    int fds[2];
    // Close-on-exec keeps these ends out of other programs the test starts, where a stray write
    // end would hold back end of file. The child's copies made by dup2 do not carry the flag, so
    // they survive the exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("runCommand: pipe failed");
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The parent's ends of the child's standard input, output and error.
struct ChildStreams {
    UniqueFd in, out, err;
};

pid_t startChild(const ChildPlan& plan, const std::string& cwd, ChildStreams& streams) {
    Pipe in = makePipe(), out = makePipe(), err = makePipe();
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("runCommand: fork failed");
    if (pid == 0) {
        resetSignalsForChild();  // SIGPIPE in particular is blocked in this thread while the run lasts
        ::dup2(in.read.get(), 0);
        ::dup2(out.write.get(), 1);
        ::dup2(err.write.get(), 2);
        // The caller sees a failed chdir as exit code 126 and a failed exec as 127.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execve(plan.argv[0], plan.argv.data(), plan.envp.data());
        ::_exit(127);
    }
    // The child's ends close as the three pipes leave scope; a write end left open here would keep
    // the output from ever reaching end of file.
    streams = {std::move(in.write), std::move(out.read), std::move(err.read)};
    ::fcntl(streams.in.get(), F_SETFL, O_NONBLOCK);
    return pid;
}

// Feeds the input and collects both outputs until the child closes them or the time is up.
void exchange(pid_t pid, ChildStreams& streams, const RunOptions& options, RunResult& result) {
    size_t written = 0;
    if (options.input.empty()) streams.in.reset();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
    UniqueFd* readers[2] = {&streams.out, &streams.err};
    std::string* sinks[2] = {&result.out, &result.err};
    // The loop ends when both outputs are closed, not when the child exits, so a descendant that
    // holds one open prolongs it up to the deadline.
    while (streams.out || streams.err) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            return;
        }
        // The first two entries stand in the order of readers and sinks, so that one index serves
        // all three.
        pollfd fds[3] = {
            {streams.out.get(), POLLIN, 0}, {streams.err.get(), POLLIN, 0}, {streams.in.get(), POLLOUT, 0}};
        if (::poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) return;
        char buf[65536];
        for (int i = 0; i < 2; ++i) {
            // A closed pipe may report only a hang-up; the read then returns 0, which ends that
            // stream.
            if (*readers[i] && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t n = ::read(readers[i]->get(), buf, sizeof buf);
                if (n > 0)
                    sinks[i]->append(buf, static_cast<size_t>(n));
                else if (n == 0 || errno != EINTR)
                    readers[i]->reset();
            }
        }
        if (streams.in && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = ::write(streams.in.get(), options.input.data() + written, options.input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // A full pipe (EAGAIN) is tried again later from where the last write stopped: of
            // 100000 bytes with 65536 taken, the next write offers 34464. Other errors, such as
            // EPIPE from a child that closed its input, give up the rest, but the outputs are
            // still collected.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size()) streams.in.reset();
        }
    }
}

// A child that stops reading its input must not end the test with SIGPIPE: the signal is blocked
// in this thread only (other threads of the test keep their own handling) and a pending one is
// taken away before the mask is restored.
class SigpipeBlocked {
public:
    SigpipeBlocked() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
    }
    ~SigpipeBlocked() {
        timespec none{0, 0};
        // The zero time-out makes this a check and not a wait: it fails at once when no SIGPIPE is
        // pending.
        while (::sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {}
        ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }

private:
    sigset_t pipe_, saved_;
};

}  // namespace

RunResult runCommand(const std::vector<std::string>& argv, const RunOptions& options) {
    if (argv.empty()) throw std::invalid_argument("runCommand: empty argument vector");
    ChildPlan plan = planChild(argv, options);
    RunResult result;
    ChildStreams streams;
    pid_t pid;
    {
        SigpipeBlocked blocked;
        pid = startChild(plan, options.cwd, streams);
        exchange(pid, streams, options, result);
        // A child may close both outputs and go on reading its input. Closing the parent's ends
        // gives it end of file before the waitpid below, which has no time limit.
        streams = {};
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // After a time-out the signal is normally SIGKILL, but a child that ended just before the kill
    // still reports its own exit beside timedOut.
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

RunResult runProgram(const std::string& name, const std::vector<std::string>& args, const RunOptions& options) {
    return runCommand(programCommand(name, args), options);
}

}  // namespace norda::testing
