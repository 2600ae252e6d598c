#include "locked_fork.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "ae_cwd_manager.h"
#include "log.h"

namespace amerxd {

void LockedFork::lockBeforeFork() {
    aeCwdManager().mutex().Lock();
    Log::lockMutex();
}

void LockedFork::unlockAfterFork() {
    int saved = errno;
    aeCwdManager().mutex().Unlock(true);
    Log::unlockMutex();
    errno = saved;
}

void closeInheritedDescriptors(int keepFd) {
    if (keepFd > 3) close_range(3, static_cast<unsigned>(keepFd) - 1, 0);
    close_range(static_cast<unsigned>(keepFd > 2 ? keepFd + 1 : 3), ~0u, 0);
}

void leaveControllingTerminal() {
    int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (terminal < 0) return;  // none to leave
    // The child leads no session: this detaches it alone, and the terminal's owner sees nothing.
    ioctl(terminal, TIOCNOTTY);
    close(terminal);
}

}  // namespace amerxd
