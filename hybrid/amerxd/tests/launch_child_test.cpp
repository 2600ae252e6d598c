// Pieces of the launch child that run between fork and exec: substitution and the hand-made log prefix.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>

#include "child_log.h"
#include "launch_child.h"
#include "request_values.h"

namespace {

// Each result is compared as text, but a text without $AE_CWD must also come back as the very same
// pointer, so an unchanged argument takes no room.
TEST(AmerxdLaunchChild, SubstitutionIntoPreparedRoom) {
    const std::pair<const char*, std::string> cases[] = {
        {"$AE_CWD/out", "/b/w/out"}, {"x/$AE_CWD", "x/b/w"}, {"a$AE_CWD$AE_CWD", "a/b/w/b/w"},
        {"D=$AE_CWD", "D=/b/w"},     {"none", "none"},
    };
    for (const auto& [text, expected] : cases) {
        // Fresh room for each case; the longest result, "a/b/w/b/w", needs 10 bytes with its
        // terminator.
        char room[256];
        char* cursor = room;
        char* out = amerxd::substituteInto(text, "/b/w", cursor);
        EXPECT_EQ(std::string(out), expected) << text;
        if (expected == text) {
            EXPECT_EQ(out, text);
        }
    }
}

TEST(AmerxdLaunchChild, LogLineHasTheCommonPrefix) {
    char path[] = "/tmp/amerxd-childlog-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    amerxd::ChildLog log;
    log.fd = fd;
    // Bits 0 to 5 are set, which lets levels 3 and 5 through below and holds back 7.
    log.mask = 0x3f;
    log.tid = 1234;
    // The newline inside the second piece must come out as the text \x0a, or a request could start
    // a log line of its own; nullptr ends the list.
    const char* line[] = {"exec ", "/x\nDec 01 forged", " failed: ", amerxd::errorName(2), nullptr};
    amerxd::childLogLine(log, 3, line);
    amerxd::childLogLine(log, 7, line);  // above the mask: nothing
    std::strcpy(log.name, "SocketSrv");  // the forking thread's stream name shows as in its own lines
    const char* named[] = {"executing: ", "/bin/true", nullptr};
    amerxd::childLogLine(log, 5, named);
    char buf[512] = {};
    // Writing left the file offset at the end, so the read names offset 0; the zeroed byte kept
    // spare terminates the text.
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    close(fd);
    unlink(path);
    ASSERT_GT(n, 0);
    // The whole text has to match, so a line written for level 7 would fail here.
    EXPECT_TRUE(std::regex_match(
        std::string(buf), std::regex("[A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{9} \\(E\\) \\[1234\\]\t"
                                     "exec /x\\\\x0aDec 01 forged failed: No such file or directory\n"
                                     "[A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{9} \\(N\\) \\[1234\\] SocketSrv\t"
                                     "executing: /bin/true\n")))
        << buf;
    // Enough for the longest value: 20 digits and the terminator.
    char num[24];
    EXPECT_STREQ(amerxd::decimalText(num, -34992), "-34992");
    EXPECT_STREQ(amerxd::unsignedText(num, 18446744073709551615ull), "18446744073709551615");
}

TEST(AmerxdLaunchChild, RequestTextInTheDaemonsLogIsPrintable) {
    EXPECT_EQ(amerxd::printable("a\nb\x7f\tc"), "a\\x0ab\\x7f\\x09c");
    EXPECT_EQ(amerxd::printable("plain text"), "plain text");
}

}  // namespace
