// The allowed-hosts setting: which addresses a list of addresses and ranges admits.
#include <gtest/gtest.h>

#include "allowed_hosts.h"

namespace {

struct Case {
    const char* setting;
    const char* ip;
    bool allowed;
};

TEST(AmerxdAllowedHosts, Table) {
    const Case cases[] = {
        {"127.0.0.0/8", "127.0.0.1", true},
        {"127.0.0.0/8", "127.255.3.4", true},
        {"127.0.0.0/8", "128.0.0.1", false},
        {"10.1.2.3", "10.1.2.3", true},
        {"10.1.2.3", "10.1.2.4", false},
        {" 10.0.0.0/24 , 192.168.1.7 ", "192.168.1.7", true},
        {"10.0.0.0/24,192.168.1.7", "10.0.0.255", true},
        {"10.0.0.0/24,192.168.1.7", "10.0.1.0", false},
        {"10.9.9.9/0", "8.8.8.8", true},     // prefix 0 admits every host
        {"10.0.0.5/24", "10.0.0.77", true},  // host bits of the range are ignored
        {"", "127.0.0.1", false},            // an empty list admits nobody
        {"bogus,10.0.0.0/33,1.2.3", "10.0.0.1", false},
        {"bogus, 127.0.0.1", "127.0.0.1", true},  // a bad entry does not spoil the good ones
        {"127.0.0.1/", "127.0.0.1", false},
        {"127.0.0.0/8", "not-an-ip", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(amerxd::hostAllowed(c.ip, c.setting), c.allowed) << c.setting << " / " << c.ip;
}

TEST(AmerxdAllowedHosts, RejectedEntriesAreListed) {
    std::vector<std::string> rejected;
    auto ranges = amerxd::parseAllowedHosts("1.2.3.4, x, 5.6.7.8/40,,", &rejected);
    EXPECT_EQ(ranges.size(), 1u);
    EXPECT_EQ(rejected, (std::vector<std::string>{"x", "5.6.7.8/40"}));
}

}  // namespace
