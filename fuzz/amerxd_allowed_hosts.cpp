// Fuzz target of the allowed-hosts list: every range it accepts is a masked prefix, and the
// network address of each accepted range is itself allowed by the same setting.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "allowed_hosts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string setting(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> rejected;
    const std::vector<amerxd::Ipv4Range> ranges = amerxd::parseAllowedHosts(setting, &rejected);
    for (const amerxd::Ipv4Range& range : ranges) {
        if ((range.network & ~range.mask) != 0) std::abort();
        if ((~range.mask & (~range.mask + 1)) != 0) std::abort();  // ones, then zeros
        in_addr address{htonl(range.network)};
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) std::abort();
        if (!amerxd::hostAllowed(text, setting)) std::abort();
    }
    for (const std::string& entry : rejected)
        if (entry.empty()) std::abort();
    return 0;
}
