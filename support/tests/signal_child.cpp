// Holds a replacement of argv[1] open and waits for a signal; prints the temporary's path first
// (for an unnamed temporary, its descriptor's entry in /proc). A third argument "named" asks for
// a named temporary. With "own-handler" it installs a SIGTERM handler of its own beforehand, which removes the
// pending temporaries and exits 42; with "fork" a child it forks is killed by SIGTERM first,
// which must leave the parent's temporary alone; with "ignore-hup" SIGHUP is ignored beforehand.
// Once its input is closed it exits 0 if the temporary is still there, 6 if not.
#include "support/replacement_file.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {
void ownHandler(int) {
    norda::removePendingTemporaries();
    ::_exit(42);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const char* mode = argc > 2 ? argv[2] : "";
    if (std::strcmp(mode, "own-handler") == 0) std::signal(SIGTERM, ownHandler);
    if (std::strcmp(mode, "ignore-hup") == 0) std::signal(SIGHUP, SIG_IGN);
    norda::ReplacementOptions options;
    options.unnamedTemporary = !(argc > 3 && std::strcmp(argv[3], "named") == 0);
    norda::ReplacementFile file;
    if (!file.open(argv[1], options) || !file.write("partial")) return 3;
    if (std::strcmp(mode, "fork") == 0) {
        pid_t child = ::fork();
        if (child == 0) {
            ::raise(SIGTERM);
            ::_exit(4);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGTERM) return 5;
    }
    std::string temporary = file.temporaryPath();
    if (temporary.empty()) temporary = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(file.fd());
    std::printf("%s\n", temporary.c_str());
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {}  // until the test closes our input
    return ::access(temporary.c_str(), F_OK) == 0 ? 0 : 6;
}
