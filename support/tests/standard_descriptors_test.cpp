// The standard descriptors at start: each closed one gets /dev/null, the way a shell's redirection
// would open it; open ones, and every other descriptor, are left alone.
#include "support/standard_descriptors.h"

#include <gtest/gtest.h>

#include <array>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What a descriptor is, as the test sees it.
enum Seen : int { kClosed, kNullForReading, kNullForWriting, kOther };

Seen describe(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return kClosed;
    struct stat st {};
    struct stat null {};
    if (::fstat(fd, &st) != 0 || ::stat("/dev/null", &null) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != null.st_rdev)
        return kOther;
    if ((flags & O_ACCMODE) == O_RDONLY) return kNullForReading;
    return (flags & O_ACCMODE) == O_WRONLY ? kNullForWriting : kOther;
}

constexpr int kReportFd = 20;

// In a child whose descriptors 0 to 2 are a pipe's read end (an open descriptor that is not
// /dev/null) except those in `closed` (bit n for descriptor n): calls the function and says what
// descriptors 0 to 3 are then.
std::array<int, 4> afterStart(int closed) {
    std::array<int, 4> seen{-1, -1, -1, -1};
    int report[2];
    int other[2];
    if (::pipe(report) != 0 || ::pipe(other) != 0) return seen;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(report[1], kReportFd);
        for (int fd = 0; fd < 3; ++fd) ::dup2(other[0], fd);
        for (int fd = 3; fd < kReportFd; ++fd) ::close(fd);
        for (int fd = 0; fd < 3; ++fd)
            if ((closed & (1 << fd)) != 0) ::close(fd);
        norda::openClosedStandardDescriptors();
        std::array<int, 4> found{describe(0), describe(1), describe(2), describe(3)};
        ssize_t n = ::write(kReportFd, found.data(), sizeof found);
        ::_exit(n == static_cast<ssize_t>(sizeof found) ? 0 : 1);
    }
    ::close(report[1]);
    ::close(other[0]);
    ::close(other[1]);
    ssize_t n = ::read(report[0], seen.data(), sizeof seen);
    ::close(report[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (n != static_cast<ssize_t>(sizeof seen) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) seen.fill(-1);
    return seen;
}

}  // namespace

TEST(StandardDescriptors, EachClosedOneGetsNullAndNothingElseChanges) {
    struct Case {
        int closed;
        std::array<int, 4> expected;
    };
    const Case cases[] = {
        {0, {kOther, kOther, kOther, kClosed}},
        {1, {kNullForReading, kOther, kOther, kClosed}},
        {2, {kOther, kNullForWriting, kOther, kClosed}},
        {4, {kOther, kOther, kNullForWriting, kClosed}},
        {5, {kNullForReading, kOther, kNullForWriting, kClosed}},
        {7, {kNullForReading, kNullForWriting, kNullForWriting, kClosed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.closed);
        EXPECT_EQ(afterStart(c.closed), c.expected);
    }
}

TEST(StandardDescriptors, OpenedOnesSurviveExec) {
    // Programs the kit starts must find them as their own standard descriptors.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(report[1], kReportFd);
        ::close(0);
        norda::openClosedStandardDescriptors();
        int flags = ::fcntl(0, F_GETFD);
        char answer = flags >= 0 && (flags & FD_CLOEXEC) == 0 ? 'y' : 'n';
        ::_exit(::write(kReportFd, &answer, 1) == 1 ? 0 : 1);
    }
    ::close(report[1]);
    char answer = 0;
    EXPECT_EQ(::read(report[0], &answer, 1), 1);
    ::close(report[0]);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(answer, 'y');
}
