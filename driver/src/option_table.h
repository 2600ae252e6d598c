// The dash-option table, its dispatcher and handlers, configured letter options, "ldargopt",
// configured option strings and the classification of input files by suffix.
#pragma once

#include <string>
#include <vector>

#include "driver_state.h"

namespace zrc {

// The rows of the option table, in table order: the first row whose name begins an option takes it.
enum class Opt : int {
    ProfileGprof,
    Ae,
    Nc,
    Prefix,
    CompileOnly,
    ConfigFile,
    Shared,
    Assembly,
    Components,
    Verbose,
    ShellVerbose,
    PassTo,
    ShowOnly,
    Cxx,
    NoComments,
    Comments,
    Define,
    PreprocessOnly,
    Include,
    DependencyFile,
    Dependencies,
    PreprocessToFile,
    Undefine,
    A,
    Debug,
    Profile,
    Q,
    Ma,
    K,
    Relocatable,
    Strip,
    Entry,
    SoName,
    Output,
    Library,
    Undefined,
    LibraryDir,
    RunPath,
    NoWarnings,
    Rounding,
    O0,
    O1,
    O2,
    O3,
    O4,
    O5,
    O,
    Inline,
};

unsigned optionCount(const DriverOptions& options, Opt row);
// -V counts as -v too.
void setOptionCount(DriverOptions& options, Opt row, unsigned count);
inline bool dashC(const DriverOptions& o) { return optionCount(o, Opt::CompileOnly) > 0; }
inline bool dashE(const DriverOptions& o) { return optionCount(o, Opt::PreprocessOnly) > 0; }
inline bool dashP(const DriverOptions& o) { return optionCount(o, Opt::PreprocessToFile) > 0; }
inline bool dashS(const DriverOptions& o) { return optionCount(o, Opt::Assembly) > 0; }

void resetSuffixTable(DriverOptions& options);

// The option loop over the command line (words[0] is the program name).
void parseCommandLine(DriverOptions& options, std::vector<std::string>& words);
void parseConfiguredOptions(DriverOptions& options, Slot slot, const std::string& text);
void classifyInput(DriverOptions& options, const std::string& word);
std::string linkOutputName(const DriverOptions& options);

// Shared with the -q handler.
void highOptimisationAction(DriverOptions& options, int level);
void sharedObjectAction(DriverOptions& options);
void enableHotUnlessSet(DriverOptions& options);

}  // namespace zrc
