// The descriptor closing that both forked children do before their exec.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "locked_fork.h"

namespace {

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Runs closeInheritedDescriptors(keep) in a child that holds descriptors 0-2 and each of `held`; the
// child's exit status has bit i set when descriptor i survived.
int survivorsAfterClosing(int keep, std::initializer_list<int> held) {
    pid_t pid = fork();
    if (pid == 0) {
        int base = open("/dev/null", O_RDONLY);
        for (int fd : held)
            if (fd != base && dup2(base, fd) != fd) _exit(255);
        if (base > 2 && std::find(held.begin(), held.end(), base) == held.end()) close(base);
        amerxd::closeInheritedDescriptors(keep);
        int mask = 0;
        for (int fd = 0; fd < 8; ++fd)
            if (isOpen(fd)) mask |= 1 << fd;
        for (int fd : held)
            if (fd >= 8 && isOpen(fd)) _exit(254);
        _exit(mask);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    return WEXITSTATUS(status);
}

TEST(AmerxdLockedFork, ChildKeepsStandardDescriptorsAndTheLogOnly) {
    struct Case {
        int keep;
        int expected;  // bit per descriptor 0-7 left open
    };
    const Case cases[] = {
        {3, 0b00001111},   // the log right after the standard three
        {5, 0b00100111},   // the log between others
        {7, 0b10000111},   // the log above the others
        {-1, 0b00000111},  // no log descriptor: all from 3 up go
        {2, 0b00000111},   // a log on a standard descriptor keeps nothing more
    };
    for (const Case& c : cases) {
        EXPECT_EQ(survivorsAfterClosing(c.keep, {3, 4, 5, 6, 7, 40}), c.expected) << "keep " << c.keep;
    }
}

}  // namespace
