// Option table and parser of the presenter's command line.
#include "options.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "debug_log.h"
#include "run_settings.h"

namespace {
// Turns the command line into run settings by looking up each word in a table whose rows tell what
// argument the option takes and hold a small function that stores it. The parser walks the words
// once from left to right, takes an argument word where the row calls for one, and stops at the
// first error with a result code. After the walk it insists on the two mandatory directories.
// Settings stored before an error stay in place, so the usage text still appears when -debug came
// ahead of the bad word.
enum class Argument { none, required, optionalFile };

// One row per option; the parser has no other knowledge of single options, so a new one needs only
// a new row and a setting to store into.
struct OptionRow {
    const char* name;
    Argument argument;
    // Applies the option; false (with the result code set) when its argument is not acceptable.
    bool (*apply)(RunSettings& settings, const char* value, int& resultCode);
    // Logged when a required argument is absent; null in the rows that do not require one.
    const char* missingMessage;
};

constexpr std::array<OptionRow, 11> optionTable{{
    {"-version", Argument::none,
     [](RunSettings& s, const char*, int&) {
         // Parsing goes on after the print, so -version alone still ends with mandatoryMissing.
         std::printf("%s\n", s.versionText.c_str());
         return true;
     },
     nullptr},
    {"-l", Argument::required,
     [](RunSettings& s, const char* v, int&) {
         s.laDir = v;
         return true;
     },
     "Option -l requires a path argument"},
    {"-s", Argument::required,
     [](RunSettings& s, const char* v, int&) {
         s.statusDir = v;
         return true;
     },
     "Option -s requires a path argument"},
    {"-m", Argument::required,
     [](RunSettings& s, const char* v, int&) {
         s.masterDir = v;
         // Kept apart from the path, so that an empty path given with -m still counts as given.
         s.masterGiven = true;
         return true;
     },
     "Option -m requires a path argument"},
    {"-t", Argument::required,
     [](RunSettings& s, const char* v, int& code) {
         // The text is compared, not a number: "5" passes, while "05" is refused.
         if (std::strcmp(v, "5") != 0) {
             debug("Invalid argument for -t option");
             code = result::badOption;
             return false;
         }
         s.acceptPreset = true;
         return true;
     },
     "Option -t requires an argument"},
    {"-setlang", Argument::required,
     [](RunSettings& s, const char* v, int&) {
         // An empty value acts like leaving the option out, because present() skips an empty
         // language.
         s.setLang = v;
         return true;
     },
     "Option -setlang requires an argument"},
    {"-show_exit_code", Argument::none,
     [](RunSettings& s, const char*, int&) {
         s.showExitCode = true;
         return true;
     },
     nullptr},
    {"-debug", Argument::optionalFile,
     [](RunSettings& s, const char*, int&) {
         // The file name that may follow is not passed in: value is null here, and parseOptions
         // opens the file itself.
         s.debugEnabled = true;
         return true;
     },
     nullptr},
    {"-debugBreakText", Argument::optionalFile,
     [](RunSettings& s, const char*, int&) {
         s.debugBreakText = true;
         return true;
     },
     nullptr},
    {"-cmdlog", Argument::required,
     [](RunSettings& s, const char* v, int&) {
         s.cmdlogPath = v;
         return true;
     },
     "Option -cmdlog requires an argument"},
    {"-dimout", Argument::required,
     [](RunSettings& s, const char* v, int&) {
         s.dimoutPath = v;
         return true;
     },
     "Option -dimout requires an argument"},
}};

// Compares whole words with their case, so "-L" and "-lpath" are both unknown. The pointer leads
// into the constant table and stays valid.
const OptionRow* findOption(const char* word) {
    for (const OptionRow& row : optionTable) {
        if (std::strcmp(row.name, word) == 0) return &row;
    }
    return nullptr;
}
}  // namespace

bool parseOptions(int& resultCode, int argc, char** argv) {
    RunSettings& settings = runSettings();
    for (int i = 1; i < argc; ++i) {
        const OptionRow* option = findOption(argv[i]);
        if (option == nullptr) {
            debug(std::string("Unknown option : ") + argv[i]);
            resultCode = result::badOption;
            return false;
        }
        const char* value = nullptr;
        if (option->argument == Argument::required) {
            // A required argument is taken whatever it looks like: "-l -s dir" stores "-s" as the
            // path and then stops at "dir" as an unknown option.
            if (i + 1 >= argc) {
                debug(option->missingMessage);
                resultCode = result::badOption;
                return false;
            }
            value = argv[++i];
        }
        if (!option->apply(settings, value, resultCode)) return false;
        // Applied first, so that "-debug <file>" already writes its own later messages there.
        if (option->argument == Argument::optionalFile && i + 1 < argc && argv[i + 1][0] != '-') {
            // A next word that begins with '-' is left for the following round, so "-debug -l dir"
            // opens no file.
            openDebugFile(argv[++i]);
        }
    }
    // Emptiness stands for "not given", so -l with an empty argument is refused as well.
    if (settings.laDir.empty() || settings.statusDir.empty()) {
        debug("Options -l and -s are mandatory");
        resultCode = result::mandatoryMissing;
        return false;
    }
    return true;
}

void printUsage(const char* programName) {
    if (!runSettings().debugEnabled) return;
    const std::string name = programName;
    const std::string lines[] = {
        name + " version " + runSettings().versionText,
        "Usage: " + name + " {<option>}",
        "Required options:",
        "  -l <la_path>        = Specify location of input license files",
        "  -s <status_path>    = Specify location of target status file",
        "Optional options:",
        "  -m <master_path>    = Specify master path for group install",
        "  -show_exit_code     = Show exit code on program termination",
        "  -t <status>         = ",
        "  -setlang <language> = Specify a preferred language",
        "  -version            = Show version information",
        "  -debug {<filename>} = Output debug messages to stderr or specified filename",
    };
    for (const std::string& line : lines) writeDebugLine(line);
}
