// RateLimitedLog: one line a second per address, counts of the rest, a bounded table of addresses.
#include "rate_limited_log.h"

#include <iterator>

#include "log.h"

RateLimitedLog::RateLimitedLog(Sink sink) : sink_(std::move(sink)) {}

void RateLimitedLog::write(int level, const std::string& line) {
    if (sink_)
        sink_(level, line);
    else
        Log::get() << LogLevel(level) << line << LogEnd;
}

void RateLimitedLog::hold(Entry& entry, int level, const std::string& line) {
    ++entry.held;
    entry.level = level;
    entry.line = line;
}

void RateLimitedLog::log(WaitClock& clock, int level, const std::string& address, const std::string& line) {
    int64_t now = clock.nowMs();
    int64_t second = clock.settingMs(1);
    auto found = entries_.find(address);
    Entry* entry = &others_;  // a flood from more addresses than are followed: one count for the rest
    if (found != entries_.end())
        entry = &found->second;
    else if (entries_.size() < kAddresses)
        entry = &entries_[address];
    if (entry->held == 0 && entry->lastMs + second <= now) {
        entry->lastMs = now;
        write(level, line);
    } else {
        hold(*entry, level, line);
    }
    // Due then: the count of what was held back, or forgetting the address.
    int64_t due = entry->lastMs + second;
    if (nextDueMs_ < 0 || due < nextDueMs_) nextDueMs_ = due;
}

void RateLimitedLog::writeCount(Entry& entry, int64_t nowMs, bool others) {
    std::string count = std::to_string(entry.held) + (entry.held == 1 ? " more such line" : " more such lines");
    write(entry.level, entry.line + " (" + count + (others ? " about other addresses" : "") + " held back)");
    entry.held = 0;
    entry.lastMs = nowMs;
    entry.line.clear();
}

int64_t RateLimitedLog::flush(WaitClock& clock) {
    if (nextDueMs_ < 0) return -1;
    int64_t now = clock.nowMs();
    if (now < nextDueMs_) return nextDueMs_ - now;
    int64_t second = clock.settingMs(1);
    nextDueMs_ = -1;
    // False when the entry is to be forgotten: quiet for a second, nothing held back.
    auto settle = [&](Entry& entry, bool others) {
        if (entry.lastMs + second <= now) {
            if (entry.held == 0) return false;
            writeCount(entry, now, others);
        }
        int64_t due = entry.lastMs + second;
        if (nextDueMs_ < 0 || due < nextDueMs_) nextDueMs_ = due;
        return true;
    };
    for (auto it = entries_.begin(); it != entries_.end();)
        it = settle(it->second, false) ? std::next(it) : entries_.erase(it);
    if (others_.held != 0) settle(others_, true);
    return nextDueMs_ < 0 ? -1 : nextDueMs_ - now;
}
