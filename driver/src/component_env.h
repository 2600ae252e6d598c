// Environment variables zrc exports to the components it runs.
#pragma once

#include <string>

#include "driver_state.h"

namespace zrc {

void exportVariable(const DriverOptions& options, const std::string& value, const std::string& name);
void exportComponentEnv(const DriverOptions& options);
// The configured linker and assembler paths with "$gcc_path" expanded (mode-dependent attribute).
std::string configuredLinkerPath(const DriverOptions& options);
std::string configuredAssemblerPath(const DriverOptions& options);

}  // namespace zrc
