// The one place where a failed programming-error check stops the program.
#include "check.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

void hybridCheckFailed(const char* expression) {
    // Plain write: the check may fire while the log mutex or the heap is in a bad state.
    const char head[] = "assertion failed: ";
    ssize_t ignored = ::write(2, head, sizeof head - 1);
    ignored = ::write(2, expression, std::strlen(expression));
    ignored = ::write(2, "\n", 1);
    (void)ignored;
    std::abort();
}
