// Printing of the reader's messages.
#include "messages.h"

#include <cstdarg>

namespace simtally {

namespace {

void sayList(FILE* stream, const char* format, va_list args) {
    if (stream == stderr) std::fflush(stdout);
    std::vfprintf(stream, format, args);
}

}  // namespace

void say(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    sayList(stream, format, args);
    va_end(args);
}

void sayOnBoth(const char* format, ...) {
    va_list args, again;
    va_start(args, format);
    // The first vfprintf uses up args, and reading it again would be undefined, so the copy for
    // standard error is taken before either call; each list then needs its own va_end.
    va_copy(again, args);
    sayList(stdout, format, args);
    sayList(stderr, format, again);
    va_end(again);
    va_end(args);
}

}  // namespace simtally
