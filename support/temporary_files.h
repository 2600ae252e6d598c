// Temporary files under TMPDIR: where they go, and making one that no other process can take.
#pragma once

#include "owned_fd.h"

#include <string>

namespace norda {

// TMPDIR when it is set and not empty, else "/tmp".
std::string temporaryDirectory();
// TMPDIR only when it names a directory this process can read, write and search, else "/tmp".
std::string usableTemporaryDirectory();

struct TemporaryFile {
    UniqueFd fd;  // not valid (errno set) when the file could not be made
    std::string path;
};

// Makes a new file "<directory>/<prefix>" followed by six letters and digits, exclusively (a name
// that exists is never opened), readable and writable by the owner alone and closed at exec.
TemporaryFile makeTemporaryFile(const std::string& directory, const std::string& prefix);

}  // namespace norda
