/* Test stand-in preloaded into kazseal (LD_PRELOAD): its fsync marks the moment by creating the
   file named by KAZSEAL_TEST_FSYNC_MARK and then waits for signals for ever. The output is then
   complete under its temporary name and not yet in place, and a test can signal the program
   there without depending on timing. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

int fsync(int fd) {
    (void)fd;
    const char* mark = getenv("KAZSEAL_TEST_FSYNC_MARK");
    if (mark != NULL) {
        int m = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (m >= 0) close(m);
    }
    for (;;) pause();
}
