// Command-line options of the presenter.
#pragma once

// Fills the run settings; false with 17 or 18 in `resultCode` when the command line is unusable.
bool parseOptions(int& resultCode, int argc, char** argv);

// The usage text, as debug messages (nothing without debug output).
void printUsage(const char* programName);
