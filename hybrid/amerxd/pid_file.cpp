// Pid file: the pid and a newline; only a file this process wrote is removed again.
#include "pid_file.h"

#include <unistd.h>

#include <fstream>

namespace amerxd {

PidFile::PidFile(std::string path) : path_(std::move(path)) {
    std::ofstream out(path_, std::ios::out | std::ios::trunc);
    if (!out) return;  // an unwritable pid file does not stop the daemon
    out << getpid() << "\n";
    out.close();
    written_ = !out.fail();
}

PidFile::~PidFile() {
    if (written_) unlink(path_.c_str());
}

}  // namespace amerxd
