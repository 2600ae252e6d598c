// Option table, usage texts and the derivation of the output name.
#include "command_line.h"

#include <algorithm>
#include <new>
#include <string_view>

#include "messages.h"

namespace cyclemark {
namespace {

// The architecture name is the rest of the same word, so "-march=" with nothing behind it looks up
// an empty name and ends as an unsupported architecture.
constexpr std::string_view kArchitecturePrefix = "-march=";
constexpr std::string_view kOutputSuffix = ".timing";

// Pairs the name accepted behind "-march=" with the variant it selects; a new cpu becomes
// selectable through a row in the list below.
struct Architecture {
    // Compared whole and with case, so "-march=Norda" does not match "norda".
    std::string_view name;
    Variant variant;
};

constexpr Architecture kArchitectures[] = {
    {"norda", Variant::Norda},
    {"nordavdq", Variant::NordaVdq},
};

// The long usage text after its first line; "%s" stands for the program's base name.
constexpr const char* kLongUsageLines[] = {
    "Options:",
    "  --help               Displays the verbose help screen.",
    "  -march=<cpu>         Emits timing properties corresponding the the specified",
    "                       cpu architecture. Supported cpu's include \"norda\" and",
    "                       \"nordavdq\". The unspecified default architecture is",
    "                       \"norda\".",
    "  -o <output_file>     Names the output file. Default is <input_file>.timing or",
    "                       stdout if the input file is not specified.",
    "  -running-count       Include the running cycle count for the start of the",
    "                       instruction on the left side of the output.",
    "",
    "The Kaz static timing tool, %s, instruments an Kaz assembly file with",
    "scheduling, timing, and instruction issue estimates assuming straight, linear",
    "execution of the program. The assembly file is specified by the <input_file>",
    "parameter. If <input_file> is not specified, then %s sources its input",
    "stdin. The output of this tool, not including the optional running cycle count,",
    "is as follows:",
    "",
    "Column 1 -- The first column indicates the pipeline, either 0 or 1,",
    "corresponding to even or odd pipeline, respectively, in which the instruction",
    "is issued.",
    "",
    "Column 2 -- The second column indicates dual-issue status. A \"D\" in this",
    "column signifies successful dual-issue of the pair of instructions. A \"d\"",
    "in this column signifies dual-issue is possible, but would not occur due to",
    "operand dependencies (for example, operands being in flight). No text in this",
    "column indicates that dual-issue rules are not satisfied.",
    "",
    "Column 3 -- always blank.",
    "",
    "Column 4 through 53 -- The next 50 columns indicate clock cycles, \"0123456789\"",
    "repeated 5 times. A digit is displayed for every clock cycle the instruction",
    "executes. Therefore, a n-cycle instruction will display <n> digits. Operand",
    "dependency stalls are flagged by a dash (\"-\") for every cycle the instruction",
    "is expected to stall.",
    "",
    "Column 54 and beyond -- The original assembly input code.",
    "",
};

// The part behind the last slash: "/usr/bin/cyclemark" gives "cyclemark", a path without a slash
// is returned whole, and one that ends in a slash gives an empty string.
std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The search resumes behind the inserted text, so a `to` that itself contains `from`, such as a
// program named "%s", is not expanded again. `from` must not be empty, since an empty one is found
// at every position and the loop would not end.
std::string replaceAll(std::string text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Adds the suffix to the whole name instead of replacing an extension: "prog.s" becomes
// "prog.s.timing". The 8 extra bytes hold the 7 characters of the suffix and one more, so for
// these 6 characters 14 are asked for, and that same figure is reported when memory runs out.
std::string derivedOutputName(const std::string& inputName) {
    const std::size_t size = inputName.size() + 8;
    try {
        std::string name;
        // Reserving first means that both appends fit without growing the string again.
        name.reserve(size);
        return name.append(inputName).append(kOutputSuffix);
    } catch (const std::bad_alloc&) {
        // The function has no value to give after this, so it relies on fail() not returning.
        fail(Message::MallocFailure, size);
    }
}

}  // namespace

std::string shortUsage(const std::string& programName) {
    return "Usage: " + programName + " [option ...] [input_file]\n";
}

// The first line shows the program name as it was given, while the text below it uses the base
// name.
std::string longUsage(const std::string& programName) {
    const std::string base = baseName(programName);
    std::string text = shortUsage(programName);
    for (const char* line : kLongUsageLines) text += replaceAll(line, "%s", base) + "\n";
    return text;
}

// Reads the words from left to right, so the first one that ends the run decides. A word that is
// no option is accepted as the input file just in last place: "a.s -running-count" stops at "a.s"
// with the usage text, "-running-count a.s" is accepted.
Settings parseCommandLine(std::span<const char* const> args) {
    // The argument list may be empty or start with a null pointer; the usage texts then fall back
    // to a fixed name.
    const std::string programName = args.empty() || args[0] == nullptr ? "cyclemark" : args[0];
    Settings settings;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view word = args[i];
        const bool last = i + 1 == args.size();
        if (word == "--help") {
            // Takes effect as soon as it is reached: words behind it are not looked at, but a bad
            // word in front of it has already ended the run.
            throw EarlyExit{kStatusOk, "", longUsage(programName)};
        } else if (word == "-running-count") {
            // The width grows with each repetition, while the count itself is written once. Given
            // twice, the prefix is 63 + 7 + 7 = 77 columns wide and the text moves right by the
            // extra blanks.
            settings.layout.width += kRunningCountColumns;
            settings.layout.runningCount = true;
        } else if (word.starts_with(kArchitecturePrefix)) {
            const std::string_view name = word.substr(kArchitecturePrefix.size());
            const auto found = std::find_if(std::begin(kArchitectures), std::end(kArchitectures),
                                            [&](const Architecture& a) { return a.name == name; });
            // The next line dereferences `found`, so this call must not return. When the option is
            // repeated, the last name wins, though every one of them has to be known.
            if (found == std::end(kArchitectures)) fail(Message::UnsupportedArchitecture, std::string(name).c_str());
            settings.variant = found->variant;
        } else if (word == "-o") {
            if (last) fail(Message::MissingOutputFile);
            // Takes the next word as it stands and steps over it, so "-o --help" names a file
            // "--help" and shows no help.
            settings.outputName = args[++i];
        } else if (last) {
            settings.inputName = std::string(word);
        } else {
            // The message about the word and the usage text travel in separate fields; "--help"
            // leaves the first of them empty.
            throw EarlyExit{kStatusUsage, formatMessage(Message::UnexpectedParameter, args[i]),
                            shortUsage(programName)};
        }
    }
    // Done after the loop, when it is known whether "-o" gave a name, which then takes precedence.
    // Without an input name too, the output name stays unset and means standard output.
    if (!settings.outputName && settings.inputName) settings.outputName = derivedOutputName(*settings.inputName);
    return settings;
}

}  // namespace cyclemark
