// Anonymous in-memory files for the unit tests: a source for the line reader, or a listing that a run
// wrote, so that the tests drive the same reading and writing as the program.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "support/file_io.h"
#include "support/owned_fd.h"

namespace cyclemark::tests {

class MemoryFile {
public:
    explicit MemoryFile(std::string_view text = {}) : fd_(::memfd_create("cyclemark-test", MFD_CLOEXEC)) {
        EXPECT_TRUE(fd_.valid());
        EXPECT_TRUE(norda::pwriteAll(fd_.get(), text.data(), text.size(), 0));
    }

    int fd() const { return fd_.get(); }

    std::string contents() const {
        std::string text;
        char buffer[1 << 16];
        for (;;) {
            const ssize_t got = norda::preadAll(fd_.get(), buffer, sizeof buffer, text.size());
            EXPECT_GE(got, 0);
            if (got <= 0) return text;
            text.append(buffer, static_cast<std::size_t>(got));
        }
    }

private:
    norda::UniqueFd fd_;
};

}  // namespace cyclemark::tests
