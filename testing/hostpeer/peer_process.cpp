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

// Forks the peer script with pipes on its standard input and output, and reads the port it prints
// as its first line. The input pipe's write end is kept as the peer's lifeline: the destructor
// closes it first, polls for the exit for about ten seconds (1000 pauses of 10 ms), and kills a
// peer that is still running.
PeerProcess::PeerProcess(const std::string& mode, int errnum) {
    std::string script = std::string(HOSTPEER_DIR) + "/peer.py";
    std::string errnoArg = std::to_string(errnum);
    std::vector<const char*> argv = {HOSTPEER_PYTHON, script.c_str(),   mode.c_str(),
                                     "--errno",       errnoArg.c_str(), nullptr};
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    bool piped = pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0;
    norda::UniqueFd peerIn(in[0]), peerOut(out[1]), fromPeer(out[0]);
    _stdin.reset(in[1]);
    if (!piped) throw std::runtime_error("pipe");
    _pid = fork();
    if (_pid == 0) {
        // Only async-signal-safe calls until exec.
        norda::testing::resetSignalsForChild();
        dup2(in[0], 0);
        dup2(out[1], 1);
        execv(argv[0], const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    // With the output pipe's write end still open here, a peer that died early would never show
    // end of file.
    peerIn.reset();
    peerOut.reset();
    if (_pid < 0) throw std::runtime_error("fork");
    std::string line;
    pollfd p{fromPeer.get(), POLLIN, 0};
    char c;
    // The 30 seconds bound the wait for each byte, not for the whole line.
    while (line.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0 && read(fromPeer.get(), &c, 1) == 1)
        line += c;
    fromPeer.reset();
    _port = std::atoi(line.c_str());
    if (_port <= 0) throw std::runtime_error("the host peer did not start");
}

PeerProcess::~PeerProcess() {
    _stdin.reset();
    if (_pid <= 0) return;
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(_pid, nullptr, WNOHANG) == _pid) return;
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    kill(_pid, SIGKILL);
    waitpid(_pid, nullptr, 0);
}
