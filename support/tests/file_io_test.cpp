// Whole reads and writes through pipes: short counts, interrupted calls, the end of input and
// the size bound of whole-file reads.
#include "support/file_io.h"
#include "support/owned_fd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using norda::preadAll;
using norda::pwriteAll;
using norda::readAll;
using norda::readAllWithin;
using norda::readToEnd;
using norda::readWholeFile;
using norda::sendAll;
using norda::UniqueFd;
using norda::writeAll;
using norda::writevAll;

namespace {

// Checks the descriptor and whole-file helpers against real pipes, sockets, devices and scratch
// files, largely by sending a generated pattern and comparing what arrives. Where a transfer could
// fill a pipe or socket, a second thread does the writing, and closing the write end there lets a
// reader that waits for the end finish. The interruption tests need a fixed order: the SIGUSR1
// handler is installed, the worker publishes its kernel thread id, and the signal is sent once
// /proc shows that thread asleep. The shared counter then confirms that the handler ran.
struct Pipe {
    UniqueFd in, out;  // read end, write end
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            in.reset(fds[0]);
            out.reset(fds[1]);
        }
    }
};

std::string pattern(size_t size) {
    std::string s(size, '\0');
    // The i / 251 term shifts the letters by one every 251 bytes, so the text repeats after 3263
    // bytes rather than 26 and a misplaced block is likely to show. Index 250 gives 'i' and index
    // 251 gives 'q', where the plain step of 7 would give 'p'.
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

std::atomic<int> interruptions{0};
void countInterruption(int) { interruptions.fetch_add(1); }

// SIGUSR1 without SA_RESTART, so a blocked read or write returns early with EINTR or a short count.
class InterruptingSignal {
public:
    InterruptingSignal() {
        // Value-initialising leaves sa_flags at 0. With SA_RESTART set, the kernel could resume a
        // blocked call by itself and the helpers' own continuation would go untested.
        struct sigaction action {};
        action.sa_handler = countInterruption;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR1, &action, &previous_);
        // Each object starts the count again, so a test that loops over several helpers judges
        // each one by its own interruptions.
        interruptions = 0;
    }
    ~InterruptingSignal() { ::sigaction(SIGUSR1, &previous_, nullptr); }

private:
    struct sigaction previous_ {};
};

// Whether thread `tid` of this process is asleep (blocked in a system call), from /proc.
bool isSleeping(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself contain spaces or ')', so the search
    // runs from the end. In "12 (a) b) S 1" the state letter is two past the last ')'. A thread
    // that has gone gives an empty line and counts as not sleeping.
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// Waits (generously bounded) until the thread sleeps, then interrupts it once.
void interruptWhenBlocked(pthread_t thread, pid_t tid, const std::atomic<bool>& done) {
    // Both waits below share this one deadline. If the thread is never seen asleep, the signal is
    // still sent when time runs out, so a failure shows in the checks rather than as a hang here.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && !isSleeping(tid) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (done) return;
    // Read before the signal is sent: if the handler ran before this copy was taken, the wait
    // below would see no change and spin until the deadline.
    int before = interruptions;
    ::pthread_kill(thread, SIGUSR1);
    while (interruptions == before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

// Buffers of the given sizes cut from one pattern, and the iovec array over them.
struct Parts {
    std::string data;
    std::vector<iovec> vec;
    explicit Parts(const std::vector<size_t>& sizes) {
        size_t total = 0;
        for (size_t size : sizes) total += size;
        // The whole string is built before any pointer into it is taken, since growing it later
        // could move the bytes and leave the iovec entries dangling. For the same reason data must
        // not be resized afterwards.
        data = pattern(total);
        size_t at = 0;
        for (size_t size : sizes) {
            // An empty buffer gets the address where the next one starts: sizes {0, 3, 0, 4} give
            // offsets 0, 0, 3 and 3.
            vec.push_back({data.data() + at, size});
            at += size;
        }
    }
};

// Everything that arrives on `fd` until its end.
std::string drain(int fd) {
    std::string got;
    char buf[16384];
    // A read error ends the loop just as the end of input does, and shows up as missing bytes in
    // the caller's comparison.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    return got;
}

}  // namespace

TEST(ReadAll, GathersShortCountsUntilFullOrEnd) {
    Pipe pipe;
    const std::string data = pattern(100000);
    std::thread writer([&] {
        // Steps of 7 give 14285 full pieces and a last one of 5 bytes, hence the min. The reader
        // can therefore meet short counts at many points.
        for (size_t at = 0; at < data.size(); at += 7)
            ASSERT_TRUE(writeAll(pipe.out.get(), data.data() + at, std::min<size_t>(7, data.size() - at)));
        // The second read asks for 100000 bytes when 40000 remain, so without this close it would
        // wait forever for the rest.
        pipe.out.reset();
    });
    std::string got(60000, '\0');
    ASSERT_EQ(readAll(pipe.in.get(), got.data(), got.size()), 60000);
    EXPECT_EQ(got, data.substr(0, 60000));
    // Asking for more than remains returns what there was, at the end of the input.
    got.assign(100000, '\0');
    ASSERT_EQ(readAll(pipe.in.get(), got.data(), got.size()), 40000);
    EXPECT_EQ(got.substr(0, 40000), data.substr(60000));
    writer.join();
}

TEST(ReadAll, ContinuesAfterInterruptions) {
    struct Reader {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing, and it lets both
        // helpers go through the same body.
        ssize_t (*read)(int fd, void* data, size_t size);
    } readers[] = {
        {"readAll", [](int fd, void* data, size_t size) { return readAll(fd, data, size); }},
        {"readAllWithin without a limit",
         [](int fd, void* data, size_t size) { return readAllWithin(fd, data, size, -1); }},
    };
    for (const Reader& r : readers) {
        SCOPED_TRACE(r.name);
        InterruptingSignal usr1;
        Pipe pipe;
        std::atomic<bool> done{false};
        std::atomic<pid_t> tid{0};
        std::string got(5, '\0');
        ssize_t result = 0;
        std::thread reader([&] {
            // /proc lists threads by kernel id, not by pthread_t, so the thread has to publish its
            // own. The main thread waits for a nonzero value before using it.
            tid = static_cast<pid_t>(::syscall(SYS_gettid));
            result = r.read(pipe.in.get(), got.data(), got.size());
            done = true;
        });
        while (tid == 0) std::this_thread::yield();
        // The pipe is still empty, so these signals hit a read that has gathered nothing, which
        // must be retried rather than reported as an error or as the end.
        for (int i = 0; i < 3; ++i) interruptWhenBlocked(reader.native_handle(), tid, done);
        // Interrupted again with a part read, it goes on from there.
        ASSERT_TRUE(writeAll(pipe.out.get(), "he", 2));
        interruptWhenBlocked(reader.native_handle(), tid, done);
        ASSERT_TRUE(writeAll(pipe.out.get(), "llo", 3));
        reader.join();
        EXPECT_GE(interruptions, 3);
        EXPECT_EQ(result, 5);
        EXPECT_EQ(got, "hello");
    }
}

TEST(WriteAll, ContinuesAfterShortCountsAndInterruptions) {
    std::vector<size_t> mixed;  // empty and odd-sized buffers, together many times a pipe's capacity
    // Indexes 0, 5, 10 and so on up to 60 give 13 empty buffers; index 1 gives 1577 bytes and
    // index 63 gives 37351, for 989202 bytes in all.
    for (size_t i = 0; i < 64; ++i) mixed.push_back(i % 5 == 0 ? 0 : 1000 + i * 577);
    struct Writer {
        const char* name;
        std::vector<size_t> sizes;
        bool (*write)(int fd, Parts& parts);
    } writers[] = {
        {"writeAll", {1 << 20}, [](int fd, Parts& parts) { return writeAll(fd, parts.data); }},
        {"writevAll", mixed,
         [](int fd, Parts& parts) { return writevAll(fd, parts.vec.data(), static_cast<int>(parts.vec.size())); }},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        InterruptingSignal usr1;
        Pipe pipe;
        Parts parts(w.sizes);
        std::atomic<bool> done{false};
        std::atomic<pid_t> tid{0};
        bool ok = false;
        std::thread writer([&] {
            tid = static_cast<pid_t>(::syscall(SYS_gettid));
            ok = w.write(pipe.out.get(), parts);
            pipe.out.reset();  // a writer that stops early shows as an early end, not a hang
            done = true;
        });
        while (tid == 0) std::this_thread::yield();
        std::string got;
        char buf[4096];
        for (int round = 0; got.size() < parts.data.size(); ++round) {
            // Interrupted in the middle of a blocked write, the write returns the part it wrote.
            if (round < 8) interruptWhenBlocked(writer.native_handle(), tid, done);
            // Taking at most 4096 bytes frees a little room in a full pipe, so the writer moves on
            // a short way and can block again at a different position before the next round's
            // signal.
            ssize_t n = ::read(pipe.in.get(), buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        writer.join();
        EXPECT_TRUE(ok);
        EXPECT_GT(interruptions, 0);
        EXPECT_TRUE(got == parts.data) << "bytes lost, repeated or reordered across short writes";
    }
}

TEST(WriteAll, ReportsErrorsWithErrno) {
    // On Linux, /dev/full fails writes with ENOSPC, which exercises the error path without filling
    // a disk.
    UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    errno = 0;
    EXPECT_FALSE(writeAll(full.get(), "x", 1));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(readAll(-1, nullptr, 0), 0);  // nothing asked for: no call made
}

TEST(WritevAll, WritesEveryBufferInOrderWhateverTheirShapes) {
    const std::vector<std::vector<size_t>> shapes = {
        {},                           // nothing at all
        {0, 0, 0},                    // only empty buffers: no call, no bytes
        {5},                          // one buffer
        {0, 3, 0, 0, 4, 0},           // empty ones between and around
        {70000, 1, 200000},           // each beyond a pipe's capacity: short counts inside a buffer
        {1, 1, 1, 1, 1, 1, 1, 1, 1},  // many small
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(::testing::PrintToString(shape));
        Parts parts(shape);
        Pipe pipe;
        bool ok = false;
        // The shape of 270001 bytes does not fit in a default pipe, so writing it on the main
        // thread would block before drain could start.
        std::thread writer([&] {
            ok = writevAll(pipe.out.get(), parts.vec.data(), static_cast<int>(parts.vec.size()));
            pipe.out.reset();
        });
        std::string got = drain(pipe.in.get());
        writer.join();
        EXPECT_TRUE(ok);
        EXPECT_TRUE(got == parts.data) << "bytes lost, repeated or reordered";
    }
}

TEST(WritevAll, ReportsErrorsWithErrno) {
    UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    // The data sits behind an empty buffer, so a helper that stopped at the first zero length
    // would wrongly report success.
    Parts parts({0, 3});
    errno = 0;
    EXPECT_FALSE(writevAll(full.get(), parts.vec.data(), 2));
    EXPECT_EQ(errno, ENOSPC);
}

TEST(ReadAllWithin, ReadsWhatArrivesAndStopsAtTheEndOrTheWait) {
    struct Case {
        const char* what;
        std::string sent;
        bool closed;  // the writer's end closed after what was sent
        size_t asked;
        ssize_t result;
        int error;
    } cases[] = {
        {"all there", "abcdef", false, 6, 6, 0},
        {"more there than asked", "abcdef", false, 4, 4, 0},
        {"end before the count", "abc", true, 6, 3, 0},
        {"end at once", "", true, 6, 0, 0},
        {"nothing arrives", "", false, 6, -1, ETIMEDOUT},
        {"part arrives, then nothing", "abc", false, 6, -1, ETIMEDOUT},
        {"nothing asked", "", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pipe pipe;
        ASSERT_TRUE(writeAll(pipe.out.get(), c.sent));
        // Closing the write end turns a timeout into an end of input: with 6 bytes asked and "abc"
        // sent, the result is 3 when closed but -1 with ETIMEDOUT when left open.
        if (c.closed) pipe.out.reset();
        std::string got(c.asked, '\0');
        errno = 0;
        // A wait of no time: what has not arrived already never will here.
        ssize_t n = readAllWithin(pipe.in.get(), got.data(), got.size(), 0);
        EXPECT_EQ(n, c.result);
        // After a timeout the result does not tell how many bytes had arrived, so only errno is
        // checked and the buffer is left alone.
        if (c.result < 0) {
            EXPECT_EQ(errno, c.error);
        } else {
            EXPECT_EQ(got.substr(0, static_cast<size_t>(n)), c.sent.substr(0, static_cast<size_t>(n)));
        }
    }
}

TEST(SendAll, DeliversEverythingThroughASmallSocketBuffer) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd sender(fds[0]), receiver(fds[1]);
    int small = 4096;  // many short sends for the data below
    ::setsockopt(sender.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const std::string data = pattern(1 << 20);
    bool ok = false;
    std::thread writer([&] {
        ok = sendAll(sender.get(), data.data(), data.size());
        sender.reset();
    });
    std::string got;
    char buf[16384];
    // Reading until the sender closes, rather than until the expected size is reached, means
    // surplus bytes are caught as well as missing ones.
    for (;;) {
        ssize_t n = ::read(receiver.get(), buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    writer.join();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(got == data) << "bytes lost, repeated or reordered across short sends";
}

TEST(SendAll, APeerThatHasGoneIsAnErrorNotASignal) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd sender(fds[0]);
    ::close(fds[1]);
    // SIGPIPE at its default would end this process; the call must return instead.
    struct sigaction previous {};
    struct sigaction byDefault {};
    // The test may have been started with SIGPIPE ignored, which would hide a signal raised by the
    // send, so the default action is put in place explicitly.
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &byDefault, &previous);
    errno = 0;
    bool ok = sendAll(sender.get(), "x", 1);
    // Saved at once, because the sigaction call that restores the old handler may change errno.
    int error = errno;
    ::sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, EPIPE);
}

TEST(PositionedIo, WritesAndReadsAtTheOffsetAndLeavesTheDescriptorsOffset) {
    UniqueFd file(::memfd_create("positioned", MFD_CLOEXEC));
    ASSERT_TRUE(file);
    ASSERT_TRUE(writeAll(file.get(), "abc", 3));  // the descriptor's offset is now 3
    const std::string data = pattern(100000);
    // Starting at 10 leaves a hole at offsets 3 to 9, which reads as zero bytes, and makes the
    // file 100010 bytes long.
    ASSERT_TRUE(pwriteAll(file.get(), data.data(), data.size(), 10));
    EXPECT_EQ(::lseek(file.get(), 0, SEEK_CUR), 3);
    struct Case {
        uint64_t offset;
        size_t size;
        std::string expected;  // what arrives; shorter than asked at the end of the file
    };
    const std::string head = std::string("abc") + std::string(7, '\0') + data.substr(0, 6);
    // Offsets from 10 on map to data at offset minus 10: a read at 99990 starts at data[99980] and
    // finds 20 of the 100 bytes asked for.
    const Case cases[] = {
        {0, 16, head},                     // across the hole between the writes
        {10, data.size(), data},           // exactly the written bytes
        {99990, 100, data.substr(99980)},  // straddles the end: a short count
        {100010, 5, ""},                   // at the end
        {200000, 5, ""},                   // past it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::string got(c.size, 'x');
        ssize_t n = preadAll(file.get(), got.data(), got.size(), c.offset);
        ASSERT_EQ(n, static_cast<ssize_t>(c.expected.size()));
        got.resize(static_cast<size_t>(n));
        EXPECT_TRUE(got == c.expected);
    }
    EXPECT_EQ(::lseek(file.get(), 0, SEEK_CUR), 3);
}

TEST(PositionedIo, ReportsErrorsWithErrno) {
    Pipe pipe;
    char byte = 0;
    errno = 0;
    // A pipe has no position to write or read at, so both positioned calls must fail with ESPIPE
    // instead of falling back to plain ones.
    EXPECT_FALSE(pwriteAll(pipe.out.get(), "x", 1, 0));
    EXPECT_EQ(errno, ESPIPE);
    errno = 0;
    EXPECT_EQ(preadAll(pipe.in.get(), &byte, 1, 0), -1);
    EXPECT_EQ(errno, ESPIPE);
    UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    errno = 0;
    EXPECT_FALSE(pwriteAll(full.get(), "x", 1, 0));
    EXPECT_EQ(errno, ENOSPC);
}

// Gives each test a fresh directory under /tmp and removes it with its contents afterwards, so
// file names may repeat between tests.
class WholeFile : public ::testing::Test {
protected:
    void SetUp() override {
        // An array rather than a pointer to the literal, because mkdtemp writes the chosen name
        // into it.
        char templ[] = "/tmp/norda-support-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string write(const std::string& name, const std::string& contents) {
        std::string path = dir_ + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, so the contents are
        // flushed and the file closed before the path is returned. An existing file of that name
        // is truncated, which lets a loop reuse "f".
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    std::string dir_;
};

TEST_F(WholeFile, ReadsUpToTheBoundAndRefusesBeyondIt) {
    // The bound is inclusive: 10 bytes pass under a bound of 10 and 11 give EFBIG. The SIZE_MAX
    // row guards against arithmetic such as adding one to the bound, which would wrap to 0.
    struct Case {
        size_t size, bound;
        int error;
    } cases[] = {
        {0, 0, 0},
        {0, 10, 0},
        {10, 10, 0},
        {11, 10, EFBIG},
        {1, 0, EFBIG},
        {65536, 65536, 0},
        {65537, 65536, EFBIG},
        {200000, 200000, 0},
        {200001, 200000, EFBIG},
        {200000, SIZE_MAX, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " bound " + std::to_string(c.bound));
        std::string contents = pattern(c.size);
        std::string path = write("f", contents);
        // Old contents must be replaced on success and cleared on failure, so a result that still
        // holds this word fails the comparison either way.
        std::string got = "stale";
        auto result = readWholeFile(path, c.bound, got);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(got, c.error == 0 ? contents : std::string());
        std::vector<uint8_t> bytes;
        EXPECT_EQ(readWholeFile(path, c.bound, bytes).error, c.error);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.error == 0 ? contents : std::string());
    }
}

TEST_F(WholeFile, ReportsOpenAndReadErrors) {
    std::string got;
    EXPECT_EQ(readWholeFile(dir_ + "/missing", 100, got).error, ENOENT);
    // A directory can be opened for reading but not read, so this reaches the read step, whereas
    // the missing file fails at open.
    EXPECT_EQ(readWholeFile(dir_, 100, got).error, EISDIR);
}

TEST_F(WholeFile, AtItsSizeNamesTheStepThatFailed) {
    using norda::SizedReadStep;
    auto asString = [](size_t size) { return std::string(size, '\0'); };
    // The write calls inside the table create the files while it is being built, before the loop
    // runs. The directory row uses SIZE_MAX so that the size check cannot stop it before the read
    // fails.
    struct Case {
        std::string path;
        size_t bound;
        SizedReadStep failed;
        int error;
        std::string contents;
    } cases[] = {
        {write("empty", ""), 0, SizedReadStep::None, 0, ""},
        {write("ten", pattern(10)), 10, SizedReadStep::None, 0, pattern(10)},
        {write("big", pattern(200000)), SIZE_MAX, SizedReadStep::None, 0, pattern(200000)},
        {write("over", pattern(11)), 10, SizedReadStep::Size, EFBIG, ""},
        {dir_ + "/missing", 100, SizedReadStep::Open, ENOENT, ""},
        {dir_, SIZE_MAX, SizedReadStep::Read, EISDIR, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string got = "stale";
        auto result = norda::readFileAtItsSize(c.path, c.bound, got, asString);
        EXPECT_EQ(result.failed, c.failed);
        EXPECT_EQ(result.error, c.error);
        // Contents are compared only on success; what a failed call leaves in the output is not
        // fixed by this test.
        if (c.failed == SizedReadStep::None) {
            EXPECT_EQ(got, c.contents);
        }
    }
}

// The buffer is made once, at the size fstat gave: a file cut shorter after that is a short read,
// and a throw from the maker passes through with the file closed.
TEST_F(WholeFile, AtItsSizeMakesTheBufferOnceAndReportsAShortRead) {
    std::string path = write("shrinks", pattern(100));
    std::vector<size_t> asked;
    std::string got;
    auto result = norda::readFileAtItsSize(path, SIZE_MAX, got, [&](size_t size) {
        asked.push_back(size);
        // The maker runs after the size is taken and before the bytes are read, so cutting the
        // file here places the change exactly in that gap: 100 bytes expected, 40 left.
        EXPECT_EQ(::truncate(path.c_str(), 40), 0);
        return std::string(size, '\0');
    });
    EXPECT_EQ(asked, std::vector<size_t>{100});
    EXPECT_EQ(result.failed, norda::SizedReadStep::Read);
    // Zero tells a file that ended early from a read that failed, which would carry an errno
    // value.
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(got.substr(0, 40), pattern(100).substr(0, 40));

    // dup returns the lowest free descriptor, so the number is noted and released. If the throw
    // below left the file open, it would occupy that number and the later dup would get a higher
    // one.
    UniqueFd probe(::dup(0));
    const int firstFree = probe.get();
    probe.reset();
    EXPECT_THROW(norda::readFileAtItsSize(path, SIZE_MAX, got, [](size_t) -> std::string { throw std::bad_alloc(); }),
                 std::bad_alloc);
    UniqueFd after(::dup(0));
    EXPECT_EQ(after.get(), firstFree);
}

TEST(ReadToEnd, AppendsAPipesWholeInputWithinTheBound) {
    Pipe pipe;
    const std::string data = pattern(150000);
    std::thread writer([&] {
        EXPECT_TRUE(writeAll(pipe.out.get(), data));
        pipe.out.reset();
    });
    // The text already present does not count towards the bound: the limit is 150000 bytes, yet
    // the result may grow to 150005.
    std::string got = "head:";
    EXPECT_TRUE(readToEnd(pipe.in.get(), data.size(), got));
    writer.join();
    EXPECT_EQ(got, "head:" + data);

    Pipe small;
    // Six bytes fit in the pipe, so no writer thread is needed here, and they exceed the bound of
    // 5 by just one.
    ASSERT_TRUE(writeAll(small.out.get(), "123456"));
    small.out.reset();
    std::string cut;
    EXPECT_EQ(readToEnd(small.in.get(), 5, cut).error, EFBIG);
}
