// The dash-option table, its dispatcher and handlers, configured letter options, "ldargopt",
// configured option strings and the classification of input files by suffix.
#pragma once

#include <string>
#include <vector>

#include "driver_state.h"

namespace zrc {

// Rows of the option table whose counts other stages read.
enum OptionRow : int {
    kOptNc = 2,
    kOptC = 4,
    kOptF = 5,
    kOptS = 7,
    kOptV = 9,
    kOptCapitalV = 10,
    kOptHash = 12,
    kOptE = 17,
    kOptP = 21,
};

unsigned optionCount(int row);
inline bool dashC() { return optionCount(kOptC) > 0; }
inline bool dashE() { return optionCount(kOptE) > 0; }
inline bool dashP() { return optionCount(kOptP) > 0; }
inline bool dashS() { return optionCount(kOptS) > 0; }

void resetSuffixTable();
void setSuffixText(int row, const std::string& text);
void setSuffixKind(int row, int kind);

// The option loop over the command line (words[0] is the program name).
void parseCommandLine(std::vector<std::string>& words);
void parseConfiguredOptions(Slot slot, const std::string& text);
void classifyInput(const std::string& word);
std::string linkOutputName();

// Shared with the -q handler.
void highOptimisationAction(int level);
void sharedObjectAction();
void enableHotUnlessSet();

}  // namespace zrc
