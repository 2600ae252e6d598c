// Forking the threaded daemon. A child is a copy of one thread with every lock as it was at the fork,
// so the locks a child could meet are held by the forking thread across the fork, always taken in one
// order: the process table, then the working-directory manager, then the log.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include "ae_process.h"
#include "pthread_mutex.h"

namespace amerxd {

class LockedFork {
public:
    // Takes the process table's lock; it is held until unlockTable() or the end of this object, so
    // that the parent records its child before another thread can look for it.
    LockedFork() : table_(aeProcessTable()), tableGuard_(&table_.mutex) {}

    // Forks with the working-directory manager and the log locked as well; the child runs
    // `child(plan)`, which must not return and may run only async-signal-safe code. In the parent both
    // are free again on return (the table is not); -1 with errno set when the fork failed.
    template <class Plan>
    pid_t fork(void (*child)(Plan&), Plan& plan) {
        lockBeforeFork();
        pid_t pid = ::fork();
        if (pid == 0) {
            child(plan);
            _exit(1);
        }
        unlockAfterFork();
        return pid;
    }

    AeProcessTable& table() { return table_; }
    void unlockTable() { tableGuard_.unlock(); }

private:
    static void lockBeforeFork();
    static void unlockAfterFork();  // keeps errno

    AeProcessTable& table_;
    PthreadMutexGuard tableGuard_;
};

// In a child before its exec: closes every descriptor from 3 up except `keepFd` (the child log's,
// which closes at the exec by itself). Async-signal-safe.
void closeInheritedDescriptors(int keepFd);

// In a child before its exec: gives up the daemon's controlling terminal, if it has one, so that a program
// cannot open it as /dev/tty to write on it or push input into it. Async-signal-safe.
void leaveControllingTerminal();

}  // namespace amerxd
