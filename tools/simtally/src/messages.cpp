// Printing of the reader's messages.
#include "messages.h"

#include <cstdarg>
#include <cstdlib>

namespace simtally {

void say(FILE* stream, const char* format, ...) {
    if (stream == stderr) std::fflush(stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
}

void exitProgram(int status) {
    std::fflush(stdout);
    std::exit(status);
}

}  // namespace simtally
