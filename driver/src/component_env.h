// Environment variables zrc exports to the components it runs.
#pragma once

#include <string>

#include "driver_state.h"

namespace zrc {

void exportVariable(const std::string& value, const std::string& name);
void exportComponentEnv(const DriverState& options);
// The configured linker and assembler paths with "$gcc_path" expanded (mode-dependent attribute).
std::string configuredLinkerPath(const DriverState& options);
std::string configuredAssemblerPath(const DriverState& options);

}  // namespace zrc
