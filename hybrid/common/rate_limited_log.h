// Log lines that peers can provoke at will (refusals, dropped connections), at most one a second per
// address: the first at once, then one that counts those held back meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "wait_time.h"

class RateLimitedLog {
public:
    using Sink = std::function<void(int level, const std::string& line)>;
    // Addresses followed one by one; past them, lines about further addresses share one count.
    static constexpr size_t kAddresses = 1024;

    // Lines go to `sink` (the calling thread's log unless a test gives another). Not thread-safe: one
    // thread (the accept thread) uses it.
    explicit RateLimitedLog(Sink sink = Sink());

    // Writes `line` now unless a line about `address` went out within the last second of `clock`;
    // then only counts it.
    void log(WaitClock& clock, int level, const std::string& address, const std::string& line);
    // Writes the counts that are due, forgets addresses quiet for a second; returns the milliseconds
    // of `clock` until the next count is due, or -1 when none is held back.
    int64_t flush(WaitClock& clock);

private:
    struct Entry {
        int64_t lastMs = INT64_MIN / 4;  // when the last line about it went out (long ago: none yet)
        uint64_t held = 0;               // lines held back since
        int level = 0;                   // of the last line held back
        std::string line;                // the last line held back
    };
    void write(int level, const std::string& line);
    void hold(Entry& entry, int level, const std::string& line);
    void writeCount(Entry& entry, int64_t nowMs, bool others);

    Sink sink_;
    std::map<std::string, Entry> entries_;
    Entry others_;            // addresses past kAddresses
    int64_t nextDueMs_ = -1;  // earliest time a count may be due (-1: none held)
};
