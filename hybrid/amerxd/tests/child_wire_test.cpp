// The forked children's side of the wire: reading the host's reply, and the wait for it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

#include "child_wire.h"
#include "gds_ids.h"
#include "support/owned_fd.h"
#include "wait_time.h"

namespace amerxd {
namespace {

std::vector<uint8_t> reply(const char* code, const char* errnoText) {
    std::vector<uint8_t> bytes;
    appendVariable(bytes, MERXD_CMD_SIGCHLD_RSP, code, errnoText == nullptr);
    if (errnoText != nullptr) appendVariable(bytes, MERXD_CMD_RSP_ERRNO, errnoText, true);
    return bytes;
}

TEST(AmerxdChildWire, ReadsTheReplyOrSaysWhyNot) {
    const std::vector<uint8_t> confirmed = reply("1", nullptr);
    const std::vector<uint8_t> refused = reply("0", "13");
    std::vector<uint8_t> oversized = {0x80, 0x20, 0, 0, 0x94, 0, 0, 0};  // announces 2 MiB
    struct Case {
        const char* what;
        std::vector<uint8_t> sent;
        bool closeAfter;
        int rc, err;
    } cases[] = {
        {"confirmed", confirmed, false, 0, 0},
        {"refused with an error number", refused, false, -1, 13},
        {"nothing comes", {}, false, -1, ETIMEDOUT},
        {"the reply stalls inside a value", {refused.begin(), refused.begin() + 9}, false, -1, ETIMEDOUT},
        {"the host hangs up inside the reply", {refused.begin(), refused.begin() + 12}, true, -1, 29},
        {"a reply larger than any reply", oversized, false, -1, EPROTO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        norda::UniqueFd child(fds[0]), host(fds[1]);
        if (!c.sent.empty()) {
            ASSERT_EQ(write(host.get(), c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
        }
        if (c.closeAfter) host.reset();
        int err = -1;
        // What has not arrived by now never will: a wait of a millisecond is as good as any.
        EXPECT_EQ(childReadReply(child.get(), 1, err), c.rc);
        EXPECT_EQ(err, c.err);
    }
}

TEST(AmerxdChildWire, ReplyWaitIsWorkedOutBeforeTheFork) {
    struct Case {
        int seconds;
        int64_t ms;
    } cases[] = {
        {0, 0},                             // no limit
        {-4, 0},                            // no limit either
        {15, systemClock().settingMs(15)},  // the daemon's clock, with its scale for tests
        {INT_MAX, INT_MAX},                 // poll's longest, never a negative overflow
    };
    for (const Case& c : cases) EXPECT_EQ(childReplyWaitMs(c.seconds), c.ms) << c.seconds;
}

}  // namespace
}  // namespace amerxd
