// Text that a peer or a launched program controls, in the form in which it may enter a log line:
// escaped, so that it can forge no line and send the reader's terminal nothing, and cut, so that one
// request adds little to the log however long its values are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Bytes of one value shown in a log line; past them the value is cut and its full size stated.
inline constexpr size_t kLogTextShown = 128;

// Writes `text` into out[0, room) as it may enter a log line: control characters (C0, DEL and the C1
// range), the backslash and bytes that are not UTF-8 as \xNN; past `shown` bytes the rest is replaced
// by "...[N bytes]" with the full size. Writes only whole escapes and returns the bytes written (no
// NUL). Allocates nothing and calls no function, so that a forked child may use it.
size_t escapeLogText(std::string_view text, char* out, size_t room, size_t shown = kLogTextShown);

// The same as a string.
std::string printable(std::string_view text, size_t shown = kLogTextShown);
