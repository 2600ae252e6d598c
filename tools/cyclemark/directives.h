// Sizes of assembler directives: how each data, alignment and repeat directive moves the location
// counter.
#pragma once

#include <array>
#include <cstdint>

#include "line_parser.h"
#include "messages.h"

namespace cyclemark {

// Open ".rept" blocks, innermost last.
struct RepeatStack {
    struct Entry {
        std::uint32_t start;  // location counter at ".rept"
        std::int32_t count;
    };
    static constexpr int kCapacity = 10;
    std::array<Entry, kCapacity> entries{};
    int depth = -1;  // -1: none open
};

// The location counter after the directive line `record`.
std::uint32_t directiveSize(const LineRecord& record, std::uint32_t counter, RepeatStack& repeats,
                            const WarningSink& warn);

}  // namespace cyclemark
