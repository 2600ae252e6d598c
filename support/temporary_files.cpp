// Where temporary files go and how they are made.
#include "temporary_files.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norda {

// Picks the directory for temporary files from TMPDIR, either as it stands or only once checked as
// usable, and makes uniquely named files in whatever directory the caller passes.
std::string temporaryDirectory() {
    const char* env = std::getenv("TMPDIR");
    return env != nullptr && *env != '\0' ? env : "/tmp";
}

std::string usableTemporaryDirectory() {
    const char* env = std::getenv("TMPDIR");
    struct stat st {};
    if (env != nullptr && ::stat(env, &st) == 0 && S_ISDIR(st.st_mode) && ::access(env, R_OK | W_OK | X_OK) == 0)
        return env;
    return "/tmp";
}

TemporaryFile makeTemporaryFile(const std::string& directory, const std::string& prefix) {
    TemporaryFile file;
    std::string path = directory + "/" + prefix + "XXXXXX";
    // mkostemp overwrites the six X's in place, so path holds the real name only after this call.
    file.fd.reset(::mkostemp(path.data(), O_CLOEXEC));
    if (file.fd) file.path = std::move(path);
    return file;
}

}  // namespace norda
