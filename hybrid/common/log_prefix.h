// The prefix of every log line: local time to the nanosecond, level letter, thread id and stream name.
#pragma once

#include <ctime>
#include <string>

// The letter of a level: "UACEWNID" for 0 to 7, "?" for any other value.
char logLevelLetter(int level);

// "%b %d %H:%M:%S" "." nine-digit nanoseconds " (" letter ") [" thread id "]" [" " name] "\t".
std::string formatLogPrefix(const timespec& now, int level, unsigned long threadId, const std::string& name);
