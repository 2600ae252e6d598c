// The hosts whose connections amerxd serves: the setting "amerxd_allowed_hosts", a comma-separated
// list of IPv4 addresses and address/prefix-length ranges.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace amerxd {

inline constexpr const char* kAllowedHostsKey = "amerxd_allowed_hosts";
inline constexpr const char* kAllowedHostsDefault = "127.0.0.0/8";

struct Ipv4Range {
    uint32_t network;  // host byte order, already masked
    uint32_t mask;
};

// Entries that do not parse are left out and listed in `rejected` (when given).
std::vector<Ipv4Range> parseAllowedHosts(const std::string& text, std::vector<std::string>* rejected = nullptr);

// Logs each entry of the setting that does not parse (and so admits nobody), one line each.
void logInvalidAllowedHosts(const std::string& setting);

// Whether the dotted-decimal address `ip` lies in one of the ranges of `setting`.
bool hostAllowed(const std::string& ip, const std::string& setting);

}  // namespace amerxd
