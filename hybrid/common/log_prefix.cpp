// Formatting of the log line prefix, kept apart from the stream so it can be checked for any time.
#include "log_prefix.h"

#include <cstdio>

char logLevelLetter(int level) {
    static const char letters[] = "UACEWNID";
    unsigned index = static_cast<unsigned>(level);
    return index < sizeof letters - 1 ? letters[index] : '?';
}

std::string formatLogPrefix(const timespec& now, int level, unsigned long threadId, const std::string& name) {
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    if (strftime(stamp, sizeof stamp, "%b %d %H:%M:%S", &local) == 0) stamp[0] = '\0';
    char rest[64];
    std::snprintf(rest, sizeof rest, ".%09ld (%c) [%lu]", static_cast<long>(now.tv_nsec), logLevelLetter(level),
                  threadId);
    std::string prefix = std::string(stamp) + rest;
    if (!name.empty()) prefix += ' ' + name;
    prefix += '\t';
    return prefix;
}
