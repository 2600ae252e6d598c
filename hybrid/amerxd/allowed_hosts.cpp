// Parsing and matching of the allowed-hosts setting.
#include "allowed_hosts.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "framework.h"
#include "request_values.h"

namespace amerxd {
namespace {

// Only blanks and tabs at the ends go; a string of nothing else comes back empty, which
// parseAllowedHosts then skips.
std::string trimBlanks(const std::string& s) {
    size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

bool parseAddress(const std::string& text, uint32_t& out) {
    struct in_addr addr;
    // inet_pton takes only the full four-part decimal form, so a host name or a short form such as
    // "10.1" is refused.
    if (inet_pton(AF_INET, text.c_str(), &addr) != 1) return false;
    // Host byte order puts the first part in the top bits, where the shifted masks of parseEntry
    // expect it.
    out = ntohl(addr.s_addr);
    return true;
}

bool parseEntry(const std::string& entry, Ipv4Range& out) {
    size_t slash = entry.find('/');
    uint32_t address;
    if (!parseAddress(entry.substr(0, slash), address)) return false;
    int length = 32;
    if (slash != std::string::npos) {
        std::string digits = entry.substr(slash + 1);
        if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        length = std::atoi(digits.c_str());
        if (length > 32) return false;
    }
    // Length 0 is handled apart because shifting a 32-bit value by 32 is undefined; length 8 gives
    // 0xffffffff << 24 = 0xff000000.
    out.mask = length == 0 ? 0 : 0xffffffffu << (32 - length);
    out.network = address & out.mask;
    return true;
}

}  // namespace

std::vector<Ipv4Range> parseAllowedHosts(const std::string& text, std::vector<std::string>* rejected) {
    std::vector<Ipv4Range> ranges;
    size_t start = 0;
    // With `<=`, a trailing comma yields one last empty entry, as substr accepts a start equal to
    // the size. After the final entry start is size + 1, which ends the loop.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string entry = trimBlanks(text.substr(start, comma - start));
        Ipv4Range range;
        if (!entry.empty()) {
            if (parseEntry(entry, range))
                ranges.push_back(range);
            else if (rejected != nullptr)
                rejected->push_back(entry);
        }
        start = comma + 1;
    }
    return ranges;
}

void logInvalidAllowedHosts(const std::string& setting) {
    std::vector<std::string> rejected;
    parseAllowedHosts(setting, &rejected);
    for (const std::string& entry : rejected)
        logAt(3, std::string(kAllowedHostsKey) + ": invalid entry \"" + printable(entry) + "\" ignored");
}

// An address that does not parse is refused, and so is every address when the setting holds no
// valid entry. The setting is parsed anew on each call.
bool hostAllowed(const std::string& ip, const std::string& setting) {
    uint32_t address;
    if (!parseAddress(ip, address)) return false;
    for (const Ipv4Range& range : parseAllowedHosts(setting))
        if ((address & range.mask) == range.network) return true;
    return false;
}

}  // namespace amerxd
