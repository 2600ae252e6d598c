// Log lines from a forked child of the threaded daemon, made with async-signal-safe calls only:
// the prefix is formatted by hand from values captured before the fork.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace amerxd {

struct ChildLog {
    int fd = -1;            // the shared log descriptor
    int mask = 0;           // level mask at the fork
    long utcOffset = 0;     // local time minus UTC, in seconds, at the fork
    unsigned long tid = 0;  // the forking thread's id, which the child keeps
    char name[64] = {};     // the forking thread's stream name, which the child's lines carry too
};

// Captured in the parent, before fork.
ChildLog captureChildLog();

// One line of `level`: the pieces (C strings, null-terminated list) after the usual prefix.
void childLogLine(const ChildLog& log, int level, const char* const* pieces);
// The same for a short literal list; pieces past the fifteenth are dropped.
void childLogLine(const ChildLog& log, int level, std::initializer_list<const char*> pieces);

// Decimal text of a number into `buf` (at least 24 bytes); returns buf.
char* decimalText(char* buf, long long value);
char* unsignedText(char* buf, unsigned long long value);

// The system's text for an error number without locale or allocation.
const char* errorName(int error);

}  // namespace amerxd
