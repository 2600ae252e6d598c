// C++ template instantiation: the template-instantiation directory and the template registry.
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

std::int32_t stringHash(const std::string& text);
SourceEntry& lookupSourceEntry(SourceSizeTable& table, const std::string& name);

int handleTemplateRegistryRecompile();
// For tests that read several registries in one process: forgets the version and the records
// that earlier reads found.
void resetTemplateRegistry();
int runTempincStep();
// The link step's template work in the C++ personality.
int runTemplateStep();

}  // namespace zrc
