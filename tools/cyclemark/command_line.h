// The command line of cyclemark: its options, its usage texts and the run settings they give.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "annotated_output.h"
#include "instruction_table.h"

namespace cyclemark {

struct Settings {
    OutputLayout layout;
    Variant variant = Variant::Norda;
    std::optional<std::string> inputName;   // none: standard input
    std::optional<std::string> outputName;  // none: standard output
};

// The settings of `args` (the program name first). "--help", a bad option and an unexpected
// parameter end the run early (EarlyExit).
Settings parseCommandLine(std::span<const char* const> args);

std::string shortUsage(const std::string& programName);
std::string longUsage(const std::string& programName);

}  // namespace cyclemark
