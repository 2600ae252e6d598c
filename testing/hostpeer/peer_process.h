// Runs the scripted Python host peer (peer.py) from C++ tests and tells them its port.
#pragma once

#include <string>
#include <sys/types.h>

#include "support/owned_fd.h"

class PeerProcess {
public:
    // mode: one of peer.py's modes; errnum: the error number of the "failure" mode.
    explicit PeerProcess(const std::string& mode, int errnum = 0);
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    // Closes the peer's standard input, which ends it, and waits for it.
    ~PeerProcess();

    int port() const { return _port; }

private:
    pid_t _pid = -1;
    norda::UniqueFd _stdin;  // the peer ends when it is closed
    int _port = 0;
};
