// C++ template instantiation: the template-instantiation directory and the template registry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver_state.h"
#include "source_sizes.h"

namespace zrc {

std::int32_t stringHash(const std::string& text);
SourceEntry& lookupSourceEntry(SourceSizeTable& table, const std::string& name);

int handleTemplateRegistryRecompile(RunState& run);
int runTempincStep(RunState& run);
// The link step's template work in the C++ personality.
int runTemplateStep(RunState& run);

}  // namespace zrc
