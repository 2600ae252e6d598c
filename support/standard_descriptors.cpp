// Opening /dev/null on the standard descriptors a program was started without.
#include "standard_descriptors.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace norda {

void openClosedStandardDescriptors() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lower ones are open by now, so the lowest free descriptor is this one. Not
        // close-on-exec: programs started from here get it as their own.
        int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd) std::abort();
    }
}

}  // namespace norda
