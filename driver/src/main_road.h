// The driver's main road: from invocation name and configuration to the compiles, the link
// and the exit status.
#pragma once

#include "driver_state.h"

namespace zrc {

[[noreturn]] void runDriver(int argc, char** argv);

// Pre-scan of -qautoconfig/-qnoautoconfig and -qdebug=dfp_noconfigsuffix, right to left.
void scanAutoConfig(DriverOptions& options, int count, const char* const* words);

}  // namespace zrc
