// Log lines: prefix format, level letters, the mask, names, and the splitting of over-long lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>

#include "log.h"
#include "log_prefix.h"

namespace {

// The tests call the prefix formatter directly with fixed times, and drive the log itself through
// a descriptor that the fixture points at a temporary file. A line is built by streaming a level,
// sometimes a name, then text and LogEnd, after which the file is read back and searched or
// matched against a regular expression. Descriptor and mask are shared by the whole process, so
// the fixture sets both before each of its tests and moves the descriptor back to 2 afterwards.
TEST(HybridLogPrefix, TimeLevelThreadAndName) {
    setenv("TZ", "UTC", 1);
    tzset();
    timespec t{};
    t.tv_sec = 86400 + 3 * 3600 + 4 * 60 + 5;  // 2 January 1970, 03:04:05
    t.tv_nsec = 5000000;
    EXPECT_EQ(formatLogPrefix(t, 3, 42, "conn"), "Jan 02 03:04:05.005000000 (E) [42] conn\t");
    EXPECT_EQ(formatLogPrefix(t, 7, 1, ""), "Jan 02 03:04:05.005000000 (D) [1]\t");
    t.tv_nsec = 999999999;
    EXPECT_EQ(formatLogPrefix(t, 0, 7, "x"), "Jan 02 03:04:05.999999999 (U) [7] x\t");
}

TEST(HybridLogPrefix, LevelLetters) {
    const char* letters = "UACEWNID";
    for (int level = 0; level < 8; ++level) EXPECT_EQ(logLevelLetter(level), letters[level]);
    EXPECT_EQ(logLevelLetter(8), '?');
    EXPECT_EQ(logLevelLetter(9), '?');
    EXPECT_EQ(logLevelLetter(-1), '?');
}

// Each test points the logs at a fresh file and reads back what was written.
class HybridLog : public ::testing::Test {
protected:
    void SetUp() override {
        char path[] = "/tmp/hybrid-log-XXXXXX";
        fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        // The open descriptor keeps the file alive without a name, so nothing is left in /tmp even
        // if a test stops early.
        unlink(path);
        Log::setSharedDescriptor(fd);
        // Bits 0 to 5 are set, so levels 0 to 5 are written while 6 and 7 are hidden until a test
        // widens the mask.
        Log::setMask(0x3f);
    }
    void TearDown() override {
        Log::setSharedDescriptor(2);  // the number may next be a socket's, which a log line must not hit
        close(fd);
    }

    std::string written() {
        std::string text;
        char buf[4096];
        ssize_t n;
        // Reading at an explicit offset leaves the descriptor's own position alone, so the log can
        // go on writing where it was.
        for (off_t at = 0; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n) text.append(buf, static_cast<size_t>(n));
        return text;
    }

    int fd = -1;
};

const char* kPrefix = "[A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{9} ";

TEST_F(HybridLog, LineWithNameAndLevelReset) {
    Log log(nullptr, 1);
    log.setThreadLog();
    Log::get() << LogLevel(3) << LogName("worker") << "count " << 42 << LogEnd;
    // An empty name also drops the space before it: the tab follows the bracket directly.
    Log::get() << LogLevel(4) << LogName("") << "unnamed" << LogEnd;
    std::string tid = std::to_string(static_cast<unsigned long>(pthread_self()));
    std::regex expected(std::string(kPrefix) + "\\(E\\) \\[" + tid + "\\] worker\tcount 42\n" + kPrefix +
                        "\\(W\\) \\[" + tid + "\\]\tunnamed\n");
    EXPECT_TRUE(std::regex_match(written(), expected)) << written();
}

TEST_F(HybridLog, MaskHidesAndShowsLevels) {
    Log& log = Log::get();
    log << LogLevel(6) << "six" << LogEnd;
    log << LogLevel(7) << "seven" << LogEnd;
    log << LogLevel(5) << "five" << LogEnd;
    EXPECT_EQ(Log::setMask(0), 0x3f);
    // The call before this one passed 0, yet 0x3f comes back again: a mask of 0 only asks for the
    // current value and changes nothing.
    EXPECT_EQ(Log::setMask(0xff), 0x3f);
    log << LogLevel(7) << "seven again" << LogEnd;
    EXPECT_EQ(Log::setMask(0), 0xff);
    Log::setMask(-1);
    log << LogLevel(9) << "nine" << LogEnd;
    std::string text = written();
    EXPECT_EQ(text.find("six"), std::string::npos);
    EXPECT_EQ(text.find("\tseven\n"), std::string::npos);
    EXPECT_NE(text.find("(N)"), std::string::npos);
    EXPECT_NE(text.find("(D)"), std::string::npos);
    EXPECT_NE(text.find("(?)"), std::string::npos);
}

TEST_F(HybridLog, LongMessageIsSplitWithAPrefixOnEachPiece) {
    Log log(nullptr, 1);
    log.setThreadLog();
    std::string message(1500, 'm');
    log << LogLevel(3) << message << LogEnd;
    // 1500 characters become 1024 and 476. No newline follows the first piece, so the second
    // prefix comes straight after it.
    std::regex expected(std::string(kPrefix) + "\\(E\\) \\[[0-9]+\\]\t(m{1024})" + kPrefix +
                        "\\(E\\) \\[[0-9]+\\]\t(m{476})\n");
    EXPECT_TRUE(std::regex_match(written(), expected));
}

TEST_F(HybridLog, LinesOfThreadsDoNotInterleave) {
    auto writer = [](char c) {
        Log& log = Log::get();  // each thread gets its own on demand
        // Each line is streamed in two halves, so a switch of threads between them would show up
        // as a line mixing a and b.
        for (int i = 0; i < 200; ++i) log << LogLevel(3) << std::string(100, c) << std::string(100, c) << LogEnd;
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    std::regex line(std::string(kPrefix) + "\\(E\\) \\[[0-9]+\\]\t(a{200}|b{200})");
    std::string text = written();
    size_t lines = 0, from = 0;
    for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1, ++lines)
        ASSERT_TRUE(std::regex_match(text.substr(from, nl - from), line)) << text.substr(from, nl - from);
    EXPECT_EQ(lines, 400u);
}

TEST_F(HybridLog, UnfinishedLineReleasesTheMutexWithItsLog) {
    {
        Log log(nullptr, 1);
        log.setThreadLog();
        log << LogLevel(3) << "cut short";
    }
    Log::get() << LogLevel(3) << "next" << LogEnd;  // would stop on a double lock if still held
    EXPECT_NE(written().find("next\n"), std::string::npos);
}

}  // namespace
