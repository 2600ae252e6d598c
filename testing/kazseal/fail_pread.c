/* Test stand-in preloaded into kazseal (LD_PRELOAD): every positioned read fails with EIO, as on
   a failing disk. Only the streaming of the image reads that way, so the run gets as far as
   writing the image before it meets the error. */
#include <errno.h>
#include <sys/types.h>

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
    (void)fd;
    (void)buf;
    (void)count;
    (void)offset;
    errno = EIO;
    return -1;
}

ssize_t pread64(int fd, void* buf, size_t count, off_t offset) { return pread(fd, buf, count, offset); }
