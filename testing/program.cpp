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

extern char** environ;

namespace norda::testing {

namespace {

std::string envOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

}  // namespace

void resetSignalsForChild() noexcept {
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

std::string testingDir() { return envOr("NORDA_TESTING_DIR", NORDA_DEFAULT_TESTING_DIR); }

std::vector<std::string> programCommand(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv{testingDir() + "/run-program", name};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

RunResult runCommand(const std::vector<std::string>& argv, const RunOptions& options) {
    if (argv.empty()) throw std::invalid_argument("runCommand: empty argument vector");

    // Everything the child needs is built before fork: only async-signal-safe calls after it.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    if (!getenv("NORDA_BIN_DIR")) envStrings.push_back(std::string("NORDA_BIN_DIR=") + NORDA_DEFAULT_BIN_DIR);
    envStrings.insert(envStrings.end(), options.env.begin(), options.env.end());
    std::vector<char*> envp;
    for (const auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    bool piped = ::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0;
    norda::UniqueFd inFd(in[1]), outFd(out[0]), errFd(err[0]);
    norda::UniqueFd childEnds[3] = {norda::UniqueFd(in[0]), norda::UniqueFd(out[1]), norda::UniqueFd(err[1])};
    if (!piped) throw std::runtime_error("runCommand: pipe failed");

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("runCommand: fork failed");
    if (pid == 0) {
        resetSignalsForChild();  // SIGPIPE in particular is ignored here while the run lasts
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    for (auto& end : childEnds) end.reset();
    ::fcntl(inFd.get(), F_SETFL, O_NONBLOCK);

    RunResult result;
    size_t written = 0;
    if (options.input.empty()) inFd.reset();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
    sighandler_t oldPipe = std::signal(SIGPIPE, SIG_IGN);

    while (outFd || errFd) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3] = {{outFd.get(), POLLIN, 0}, {errFd.get(), POLLIN, 0}, {inFd.get(), POLLOUT, 0}};
        if (::poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        char buf[65536];
        norda::UniqueFd* readers[2] = {&outFd, &errFd};
        std::string* sinks[2] = {&result.out, &result.err};
        for (int i = 0; i < 2; ++i) {
            if (*readers[i] && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t n = ::read(readers[i]->get(), buf, sizeof buf);
                if (n > 0)
                    sinks[i]->append(buf, static_cast<size_t>(n));
                else if (n == 0 || errno != EINTR)
                    readers[i]->reset();
            }
        }
        if (inFd && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = ::write(inFd.get(), options.input.data() + written, options.input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size()) inFd.reset();
        }
    }
    // Closed before the wait: the child may still be writing, or waiting for the end of its input.
    inFd.reset();
    outFd.reset();
    errFd.reset();
    std::signal(SIGPIPE, oldPipe);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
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
