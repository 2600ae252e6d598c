// Pid file: the pid and a newline; only a file this process wrote is removed again.
#include "pid_file.h"

#include "support/replacement_file.h"

#include <unistd.h>

#include <fstream>

namespace amerxd {

PidFile::PidFile(std::string path) : path_(std::move(path)) {
    std::string text = std::to_string(getpid()) + "\n";
    // Put in place whole, so that a reader never finds the file empty or half written.
    norda::ReplacementFile file;
    if (file.open(path_) && file.write(text) && file.commit()) {
        written_ = true;
        return;
    }
    // A directory where only the file itself is writable: written in place, as before.
    std::ofstream out(path_, std::ios::out | std::ios::trunc);
    if (!out) return;  // an unwritable pid file does not stop the daemon
    out << text;
    out.close();
    written_ = !out.fail();
}

PidFile::~PidFile() {
    if (written_) unlink(path_.c_str());
}

}  // namespace amerxd
