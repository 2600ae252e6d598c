// Descriptor and stream owners: closed once, handed over by move, close failures reported.
#include "support/owned_fd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>

using norda::UniqueFd;
using norda::UniqueFile;

namespace {
// Checks descriptor and stream owners against the kernel's own view: raw numbers are copied out of
// the owners, and fcntl with F_GETFD then tells whether each number is still open. That answer
// holds only while nothing else in the process opens a descriptor in between, since a freed number
// may be handed out again. The pipe and stream tests also look at effects, such as end of input
// and the error of a failed flush.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }
}  // namespace

TEST(UniqueFd, ClosesOnceAndMovesOwnership) {
    int raw;
    {
        UniqueFd a(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        raw = a.get();
        ASSERT_TRUE(a);
        UniqueFd b(std::move(a));
        EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): the moved-from state is what is tested
        EXPECT_EQ(b.get(), raw);
        UniqueFd c;
        c = std::move(b);
        EXPECT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw));
}

TEST(UniqueFd, ResetClosesThePreviousAndReleaseKeepsItOpen) {
    UniqueFd a(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int first = a.get();
    // The new descriptor is opened while the first is still held, so the two numbers differ and
    // the check on the first cannot hit the second.
    a.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(isOpen(first));
    int second = a.release();
    EXPECT_FALSE(a);
    EXPECT_TRUE(isOpen(second));
    ::close(second);
    EXPECT_TRUE(a.close());  // nothing held: nothing to fail
}

TEST(OpenPipe, EndsAreJoinedCloseOnExecAndClosedByTheirOwners) {
    int readEnd, writeEnd;
    {
        norda::PipeEnds pipe;
        ASSERT_TRUE(norda::openPipe(pipe));
        readEnd = pipe.read.get();
        writeEnd = pipe.write.get();
        EXPECT_EQ(::write(writeEnd, "x", 1), 1);
        char got = 0;
        EXPECT_EQ(::read(readEnd, &got, 1), 1);
        EXPECT_EQ(got, 'x');
        for (int fd : {readEnd, writeEnd}) EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        // Closing the write end is the reader's end of input.
        pipe.write.reset();
        EXPECT_EQ(::read(readEnd, &got, 1), 0);
    }
    EXPECT_FALSE(isOpen(readEnd));
}

TEST(UniqueFile, CloseReportsOutputThatCouldNotBeWritten) {
    UniqueFile full(std::fopen("/dev/full", "w"));
    ASSERT_TRUE(full);
    // The short text stays in the stdio buffer, so the device refuses it only when close flushes.
    std::fputs("buffered until close", full.get());
    errno = 0;
    EXPECT_FALSE(full.close());
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(full);

    UniqueFile fine(std::fopen("/dev/null", "w"));
    std::fputs("x", fine.get());
    EXPECT_TRUE(fine.close());
}
