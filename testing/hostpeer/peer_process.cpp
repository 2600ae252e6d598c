// Starting and ending the scripted Python host peer for C++ tests.
#include "peer_process.h"

#include "program.h"

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

PeerProcess::PeerProcess(const std::string& mode, int errnum) {
    std::string script = std::string(HOSTPEER_DIR) + "/peer.py";
    std::string errnoArg = std::to_string(errnum);
    std::vector<const char*> argv = {HOSTPEER_PYTHON, script.c_str(),   mode.c_str(),
                                     "--errno",       errnoArg.c_str(), nullptr};
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    _pid = fork();
    if (_pid == 0) {
        // Only async-signal-safe calls until exec.
        norda::testing::resetSignalsForChild();
        dup2(in[0], 0);
        dup2(out[1], 1);
        execv(argv[0], const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    _stdin = in[1];
    if (_pid < 0) {
        close(out[0]);
        throw std::runtime_error("fork");
    }
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c;
    while (line.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0 && read(out[0], &c, 1) == 1) line += c;
    close(out[0]);
    _port = std::atoi(line.c_str());
    if (_port <= 0) throw std::runtime_error("the host peer did not start");
}

PeerProcess::~PeerProcess() {
    close(_stdin);
    if (_pid <= 0) return;
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(_pid, nullptr, WNOHANG) == _pid) return;
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    kill(_pid, SIGKILL);
    waitpid(_pid, nullptr, 0);
}
