// The driver's main road: from invocation name and configuration to the compiles, the link
// and the exit status.
#pragma once

#include "driver_state.h"

namespace zrc {

[[noreturn]] void runDriver(int argc, char** argv);
// Out of memory ends the run like any fatal error: message, clean-up, its own status (the
// clean-up alone when even the message cannot be made).
[[noreturn]] void endOutOfMemory();

// Pre-scan of -qautoconfig/-qnoautoconfig and -qdebug=dfp_noconfigsuffix, right to left.
void scanAutoConfig(DriverOptions& options, int count, const char* const* words);

}  // namespace zrc
