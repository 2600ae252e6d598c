// The pid file of daemon mode: written once, removed when the program exits.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/owned_fd.h"

namespace amerxd {

class PidFile {
public:
    // Written in its directory as opened by trusted_path's rule; the name itself is never followed.
    explicit PidFile(const std::string& path);
    ~PidFile();
    PidFile(const PidFile&) = delete;
    PidFile& operator=(const PidFile&) = delete;

    bool written() const { return written_; }

private:
    bool replace(const std::string& text);
    bool writeInPlace(const std::string& text);
    void remember(int fd);

    norda::UniqueFd directory_;
    std::string name_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool written_ = false;
};

}  // namespace amerxd
