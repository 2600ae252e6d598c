// The pid file of daemon mode: written once, removed when the program exits.
#pragma once

#include <string>

namespace amerxd {

class PidFile {
public:
    explicit PidFile(std::string path);
    ~PidFile();
    PidFile(const PidFile&) = delete;
    PidFile& operator=(const PidFile&) = delete;

    bool written() const { return written_; }

private:
    std::string path_;
    bool written_ = false;
};

}  // namespace amerxd
