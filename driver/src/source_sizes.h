// The sizes of template-instantiation sources seen in this run, by name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zrc {

struct SourceEntry {
    std::string name;
    std::int32_t hash;
    std::int32_t size;
};

// Open addressing with a fixed probe step; grows before a third of the slots is used.
struct SourceSizeTable {
    std::int32_t count = 0;
    std::int32_t size = 4097;
    std::int32_t step = 2048;
    std::vector<std::unique_ptr<SourceEntry>> slots = std::vector<std::unique_ptr<SourceEntry>>(4097);
};

}  // namespace zrc
