// The command line: "c:Cdl:p:" read with getopt into the run's settings.
#pragma once

#include "run.h"

namespace simtally {

// Fills the settings; an unknown option or a missing value prints the usage text and exits 1.
// Returns the index of the first operand.
int readOptions(int argc, char** argv, Settings& settings);
[[noreturn]] void usage(const char* argv0);

}  // namespace simtally
