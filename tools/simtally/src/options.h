// The command line: "c:Cdl:p:" read with getopt into the run's settings.
#pragma once

#include "run.h"

namespace simtally {

// Fills the settings; the index of the first operand, or -1 after an unknown option or a
// missing value (getopt has said which).
int readOptions(int argc, char** argv, Settings& settings);
// The usage text, on standard error.
void printUsage(const char* argv0);

}  // namespace simtally
