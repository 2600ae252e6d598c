// The wire as forked children speak it: one datastream out and its reply in, with async-signal-safe
// calls only and bounded waits; the child's reader never reads past the reply.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace amerxd {

// Appends one variable (text with its NUL, or no value when `text` is null) in the wire encoding.
// Used before the fork, or in the child on a vector whose capacity was reserved before it.
void appendVariable(std::vector<uint8_t>& out, uint16_t id, const char* text, bool last);

// A connected IPv4 stream socket, close-on-exec; -1 with `err` set.
int childConnect(const sockaddr_in& address, int& err);
// Reads one reply datastream: its return code (0, -1, or 1 when it does not say); `err` gets its error
// number, or the failure's (110 when nothing came within `timeoutMs` per read; 0 or less waits without
// limit, as a receive time-out of 0 seconds does).
int childReadReply(int fd, int timeoutMs, int& err);
// The reply wait of a child for `seconds` of a setting, worked out before the fork on the daemon's
// clock: milliseconds for childReadReply, at most poll's longest; 0 (no limit) for 0 or less.
int childReplyWaitMs(int seconds);

}  // namespace amerxd
