// How a target reports a fault that no sanitizer sees (two decoders disagreeing, a broken
// invariant): its text goes to the standard error the process started with, which stays open when
// the fuzzer sends the code's own output to /dev/null, and then the target aborts.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace fuzz {

// Taken before main, so before the fuzzer replaces descriptor 2.
inline const int kReportFd = ::dup(2);

[[noreturn]] inline void fail(const std::string& text) {
    std::string line = text + "\n";
    for (size_t done = 0; done < line.size();) {
        ssize_t n = ::write(kReportFd, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    std::abort();
}

}  // namespace fuzz
