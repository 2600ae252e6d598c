// Environment variables zrc exports to the components it runs.
#pragma once

#include <string>

namespace zrc {

void exportVariable(const std::string& value, const std::string& name);
void exportComponentEnv();
// The configured linker and assembler paths with "$gcc_path" expanded (mode-dependent attribute).
std::string configuredLinkerPath();
std::string configuredAssemblerPath();

}  // namespace zrc
