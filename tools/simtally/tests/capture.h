// A FILE* whose contents a test can read back.
#pragma once

#include <cstdio>
#include <string>

#include "support/owned_fd.h"

// Gives code that prints to a FILE* an unnamed temporary file; text() flushes, rewinds and reads
// everything back, which leaves the position at the end again.
class Capture {
public:
    Capture() : file_(std::tmpfile()) {}
    FILE* get() { return file_.get(); }
    std::string text() {
        std::fflush(get());
        std::string out;
        std::rewind(get());
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, get())) > 0) out.append(buffer, n);
        return out;
    }

private:
    norda::UniqueFile file_;
};
