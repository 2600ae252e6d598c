// The dash-option table and its generic dispatcher: rows matched by prefix in table order,
// arguments fetched by the row's flags, one handler per kind of row.
#include "option_table.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "attributes.h"
#include "component_run.h"
#include "driver_state.h"
#include "file_names.h"
#include "messages.h"
#include "processor_detect.h"
#include "q_suboptions.h"
#include "temp_files.h"
#include "word_lists.h"

namespace zrc {
namespace {

// kArgRequired takes the rest of the word or else the next word, and ends the run if there is
// neither. kArgMayFollow takes the rest of the word, if any; of these rows -I alone also looks at
// the next word. kNoReplay keeps the option out of the words stored for the template recompiles.
enum OptionFlags : unsigned { kNoFlags = 0, kArgRequired = 2, kArgMayFollow = 4, kNoReplay = 8 };

// None means that the option does its work through its entry in optionCounts, which
// handleDashOption raises before any handler is called.
enum class Handler {
    None,
    Profile,
    Optimise,
    HighOpt,
    FrontEnd,
    Linker,
    MinusB,
    MinusG,
    MinusS,
    MinusT,
    MinusW,
    MinusQ,
    Plus,
    QSub,
};

struct OptionEntry {
    Opt row;
    const char* name;
    unsigned flags;
    Handler handler;
};

// A name that begins with another name must stand before it, because the first prefix match wins:
// "pg" before "p", "C!" before "C", "MF" before "M", "O0" to "O5" before "O". With "p" first,
// "-pg" would be read as -p followed by -g. The position must also equal the value of the Opt, as
// the checks below enforce, so a new row needs its Opt at the same place.
constexpr OptionEntry kOptionTable[] = {
    {Opt::ProfileGprof, "pg", kNoFlags, Handler::Profile},
    {Opt::Ae, "ae", kNoFlags, Handler::Optimise},
    {Opt::Nc, "nc", kNoFlags, Handler::None},
    {Opt::Prefix, "B", kArgMayFollow, Handler::MinusB},
    {Opt::CompileOnly, "c", kNoFlags, Handler::None},
    {Opt::ConfigFile, "F", kArgRequired | kNoReplay, Handler::None},
    {Opt::Shared, "G", kNoFlags, Handler::MinusG},
    {Opt::Assembly, "S", kArgMayFollow, Handler::MinusS},
    {Opt::Components, "t", kArgRequired, Handler::MinusT},
    {Opt::Verbose, "v", kNoReplay, Handler::None},
    {Opt::ShellVerbose, "V", kNoReplay, Handler::None},
    {Opt::PassTo, "W", kArgRequired, Handler::MinusW},
    {Opt::ShowOnly, "#", kNoReplay, Handler::None},
    {Opt::Cxx, "+", kNoFlags, Handler::Plus},
    {Opt::NoComments, "C!", kNoFlags, Handler::FrontEnd},
    {Opt::Comments, "C", kNoFlags, Handler::FrontEnd},
    {Opt::Define, "D", kArgRequired, Handler::FrontEnd},
    {Opt::PreprocessOnly, "E", kNoFlags, Handler::FrontEnd},
    {Opt::Include, "I", kArgMayFollow, Handler::FrontEnd},
    {Opt::DependencyFile, "MF", kArgRequired | kNoReplay, Handler::FrontEnd},
    {Opt::Dependencies, "M", kNoReplay, Handler::Optimise},
    {Opt::PreprocessToFile, "P", kNoFlags, Handler::FrontEnd},
    {Opt::Undefine, "U", kArgRequired, Handler::FrontEnd},
    {Opt::A, "a", kNoFlags, Handler::Optimise},
    {Opt::Debug, "g", kNoFlags, Handler::Optimise},
    {Opt::Profile, "p", kNoFlags, Handler::Profile},
    {Opt::Q, "q", kArgRequired, Handler::QSub},
    {Opt::Ma, "ma", kNoFlags, Handler::Optimise},
    {Opt::K, "k", kNoFlags, Handler::None},
    {Opt::Relocatable, "r", kNoFlags, Handler::Linker},
    {Opt::Strip, "s", kNoFlags, Handler::Linker},
    {Opt::Entry, "e", kArgRequired, Handler::Linker},
    {Opt::SoName, "h", kArgRequired, Handler::Linker},
    {Opt::Output, "o", kArgRequired, Handler::Linker},
    {Opt::Library, "l", kArgRequired, Handler::Linker},
    {Opt::Undefined, "u", kArgRequired, Handler::Linker},
    {Opt::LibraryDir, "L", kArgRequired, Handler::Linker},
    {Opt::RunPath, "R", kArgRequired, Handler::Linker},
    {Opt::NoWarnings, "w", kNoFlags, Handler::FrontEnd},
    {Opt::Rounding, "y", kArgRequired, Handler::Profile},
    {Opt::O0, "O0", kNoFlags, Handler::Optimise},
    {Opt::O1, "O1", kNoFlags, Handler::Optimise},
    {Opt::O2, "O2", kNoFlags, Handler::Optimise},
    {Opt::O3, "O3", kNoFlags, Handler::Optimise},
    {Opt::O4, "O4", kNoFlags, Handler::HighOpt},
    {Opt::O5, "O5", kNoFlags, Handler::HighOpt},
    {Opt::O, "O", kNoFlags, Handler::Optimise},
    {Opt::Inline, "Q", kArgMayFollow, Handler::MinusQ},
};

// optionCounts is filled by row index in handleDashOption but read by Opt value in optionCount.
// The two agree just as long as this holds, hence the check at compile time.
constexpr bool rowsInOrder() {
    for (int i = 0; i < kOptionRows; ++i)
        if (static_cast<int>(kOptionTable[i].row) != i) return false;
    return true;
}
static_assert(rowsInOrder(), "each row sits at the index of its name");
// rowsInOrder looks at the first kOptionRows entries; this catches rows beyond them.
static_assert(sizeof kOptionTable / sizeof kOptionTable[0] == kOptionRows);

struct SuffixRow {
    const char* suffix;
    int kind;
};

// Row numbers are used elsewhere in this file. plusAction rewrites the kinds of rows 0 to 6, and
// classifyInput searches 0 to 2 or 0 to 5 and falls back on rows 3, 6 and 9. Moving a row means
// changing those numbers as well.
constexpr SuffixRow kSuffixTable[kSuffixRows] = {
    {"cc", kCxxSources},  {"cpp", kCxxSources}, {"cxx", kCxxSources}, {"C", kCxxSources},   {"cp", kCxxSources},
    {"c++", kCxxSources}, {"c", kCSources},     {"i", kCSources},     {"upc", kUpcSources}, {"S", kCapitalSSources},
    {"s", kAsmSources},   {"a", kLinkInputs},   {"o", kLinkInputs},   {"so", kLinkInputs},
};

// Configured letter-option attributes, searched in this order, and where their letters go.
struct LetterAttribute {
    const char* attribute;
    std::optional<Slot> slot;  // none: the linker handler
};
const LetterAttribute kLetterAttributes[] = {
    {"cppopt", Slot::FrontEnd}, {"codeopt", Slot::CxxFrontEnd}, {"inlineopt", Slot::BackEnd},
    {"asopt", Slot::AsOptions}, {"ldopt", std::nullopt},
};

// The words being parsed and the parser's place in them: the word, and the offset into it of
// the option being read (one word can hold several one-letter options).
struct WordCursor {
    std::vector<std::string>& words;
    std::size_t index = 0;
    std::size_t offset = 0;

    std::string& word() { return words[index]; }
};

bool isPosix(const DriverOptions& o) { return o.personality == Personality::Posix; }

// Options of more than one letter report the text given, single letters their name.
[[noreturn]] void missingArgument(const DriverOptions& o, const std::string& name, const std::string& text,
                                  bool nextIsDash) {
    if (o.configuredOptions) {
        if (name.size() > 1) {
            // A following dash word lowers the severity shown, but the run ends with 40 in both
            // cases.
            printMessage(Msg::ConfiguredOptionNeedsArgument, nextIsDash ? kWarning : kSevere, {text});
            cleanupAndExit(40);
        }
        fatalMessage(Msg::ConfiguredLetterNeedsArgument, 40, {name});
    }
    if (name.size() > 1) fatalMessage(Msg::OptionNeedsArgument, 40, {text});
    fatalMessage(Msg::LetterNeedsArgument, 40, {name});
}

// The option text with its argument joined from the next word, or false when there is none.
bool fetchOptionArgument(WordCursor& c, std::string& text, std::size_t nameLength, bool& nextIsDash) {
    nextIsDash = false;
    // The argument may be attached already: for "-ofile" the text is "ofile", longer than the name
    // "o", and the cursor stays where it is.
    if (text.size() > nameLength) return true;
    if (c.index + 1 >= c.words.size()) return false;
    const std::string& next = c.words[c.index + 1];
    // A word that starts with a dash is taken for the next option and not for an argument. The
    // caller learns of it through nextIsDash.
    if (!next.empty() && next[0] == '-') {
        nextIsDash = true;
        return false;
    }
    // Words "-o" and "x" give the text "ox", the same form as "-ox", so the handlers deal with one
    // form only. The cursor now stands on the argument's word, which tells callers to go on behind
    // that word.
    text += next;
    ++c.index;
    c.offset = 0;
    return true;
}

// As fetchOptionArgument, but an empty next word is no argument either: "-o ''" would otherwise
// reach the linker as a bare "-o", which takes the next input as its output and overwrites it.
bool fetchRequiredArgument(WordCursor& c, std::string& text, std::size_t nameLength, bool& nextIsDash) {
    return fetchOptionArgument(c, text, nameLength, nextIsDash) && text.size() > nameLength;
}

// The directory must be readable and searchable. The status tells where the option came from: 41
// for the configuration, 40 for the command line.
void checkDirectory(const DriverOptions& o, const std::string& dir, const std::string& option) {
    if (isDirectory(dir) && ::access(dir.c_str(), R_OK | X_OK) == 0) return;
    if (o.configuredOptions) fatalMessage(Msg::ConfiguredDirectoryUnsearchable, 41, {dir, option});
    fatalMessage(Msg::DirectoryUnsearchable, 40, {dir, option});
}

// Kind of the suffix-table row matching `suffix`, or -1.
int findSuffixRow(const DriverOptions& o, const std::string& suffix, int first, int last) {
    // The result is the index of the row, which callers turn into a kind through suffixKinds.
    // `last` is included in the search, and the texts compared are those in the options, not the
    // built-in table.
    for (int row = first; row <= last; ++row)
        if (o.suffixTexts[row] == suffix) return row;
    return -1;
}

void linkerHandler(DriverOptions& o, std::string text) {
    if (isPosix(o) && text[0] == 'L') checkDirectory(o, text.substr(1), "-L");
    if (text[0] == 'o') {
        std::string operand = text.substr(1);
        // An existing directory after -o is kept as the place for the output, and linkOutputName
        // supplies the file name. Without an earlier -o file, "-o out" then stands for out/a.out,
        // or out/shr.o for a shared object.
        if (isDirectory(operand)) {
            if (o.c99Personality) fatalMessage(Msg::UnsupportedValue, 40, {std::string("-o")});
            o.outputDir = operand;
        } else {
            o.outputFile = operand;
            std::string base = baseName(operand);
            auto dot = base.rfind('.');
            // Catches a forgotten output name: in "-o main.c" the source would be taken as the
            // output and overwritten. The suffix is looked up in the current table, so the check
            // follows changes to the suffixes and to their kinds.
            if (dot != std::string::npos) {
                std::string suffix = base.substr(dot + 1);
                for (int row = 0; row < kSuffixRows; ++row)
                    if (row != 10 && o.suffixTexts[row] == suffix &&
                        (o.suffixKinds[row] == kCxxSources || o.suffixKinds[row] == kCSources))
                        fatalMessage(Msg::UnexpectedSuffix, 40, {operand});
            }
        }
        text = "o" + linkOutputName(o);
    }
    // Stripping is just noted in the options; no "-s" is added to the linker's words here.
    if (text == "s") {
        o.stripOutput = true;
        return;
    }
    if (text == "G") o.sharedObject = true;
    if (text == "r") o.relocatableLink = true;
    // Libraries are entered among the input files because their place between the objects matters
    // to the linker. Search and run paths go to the linker's own arguments, and whatever remains
    // becomes a link option.
    if (text[0] == 'l') {
        addInputFile(o, kLinkInputs, "-" + text);
    } else if (text[0] == 'L' || text[0] == 'R') {
        addComponentArg(o, Slot::Linker, "-" + text);
    } else {
        addLinkOption(o, "-" + text);
    }
}

void optimisationHandler(DriverOptions& o, const std::string& text) {
    if (text == "M") o.makeDependencies = true;
    std::string pass = "-" + text;
    if (text[0] == 'O') {
        // A bare -O stands for level 2. In the c99 personality a level taken from the next word
        // arrives here too, 4 and 5 included, as the row was chosen while the text was still "O".
        if (text.size() == 1) {
            o.optLevel = 2;
        } else {
            int d = text[1] - '0';
            o.optLevel = d;
            // Level 0 also withdraws inlining, and ipa outside kvt mode. The order on the command
            // line counts: an ipa option that follows can switch it on again.
            if (d == 0) {
                o.inlineMode = 0;
                if (!o.kvtMode) o.ipaEnabled = false;
            } else if (d == 1) {
                if (!o.c99Personality) {
                    printMessage(Msg::UnsupportedValue, kWarning, {std::string("-O")});
                    return;
                }
                // The c99 personality accepts -O1 and treats it as level 2, both in optLevel and
                // in the word passed on.
                o.optLevel = 2;
                pass = "-O2";
            } else if (d == 3) {
                enableHotUnlessSet(o);
            }
        }
    }
    addComponentArg(o, Slot::FrontEnd, pass);
    // Mode 1 is an explicit refusal, set by -Q!, and optimisation does not override it.
    if (o.optLevel > 0 && o.inlineMode != 1) o.inlineMode = 2;
    // The ipa link step gets the level as a number, so a bare -O reaches it as "-O2" while the
    // front end gets the word as written.
    if (text[0] == 'O' && o.optLevel > 0) addComponentArg(o, Slot::IpaLink, "-O" + std::to_string(o.optLevel));
}

void frontEndHandler(DriverOptions& o, const std::string& text) {
    // Not passed on at once, so that -C and -C! can override one another; addFrontEndOptions adds
    // the word in the end.
    if (text == "C") {
        o.keepComments = true;
        return;
    }
    if (text == "C!") {
        o.keepComments = false;
        return;
    }
    // Just the file name is stored; nothing is added to the front end's words here.
    if (text.starts_with("MF")) {
        o.dependencyFile = text.substr(2);
        return;
    }
    if (isPosix(o) && text[0] == 'I') checkDirectory(o, text.substr(1), "-I");
    addComponentArg(o, Slot::FrontEnd, "-" + text);
}

void profileHandler(DriverOptions& o, const std::string& text) {
    // Both -p and -pg hand the plain "-p" to the four components, and the difference lives in
    // profileMode. For the -y row the word goes through with its argument: "yn" becomes "-yn".
    std::string pass = "-p";
    if (text == "pg")
        o.profileMode = 2;
    else if (text == "p")
        o.profileMode = 1;
    else
        pass = "-" + text;
    for (Slot slot : {Slot::FrontEnd, Slot::BackEnd, Slot::IpaCompile, Slot::IpaLink}) addComponentArg(o, slot, pass);
}

void minusWHandler(DriverOptions& o, const std::string& text) {
    char letter = text.size() > 1 ? text[1] : 0;
    // The letters p and C are treated like c, so preprocessor words end up in the same slot as the
    // compiler's.
    std::optional<Slot> named = slotOfLetter((letter == 'p' || letter == 'C') ? 'c' : letter);
    // The text must have the form W, letter, comma: in "Wl,-x" the comma is at index 2. The letter
    // ? is refused even if slotOfLetter accepts it.
    if (!named || letter == '?' || text.size() < 3 || text[2] != ',') {
        if (o.configuredOptions) printMessage(Msg::BadConfiguredOption, kSevere, {"-" + text});
        fatalMessage(Msg::UnsupportedValue, 40, {"-" + text});
    }
    std::vector<std::string> pieces;
    std::string cur;
    for (std::size_t i = 3; i < text.size(); ++i) {
        // A backslash protects the next character, so "Wc,a\,b,d" yields the two words "a,b" and
        // "d". A backslash at the very end has nothing to protect and is kept.
        if (text[i] == '\\' && i + 1 < text.size()) {
            cur += text[++i];
        } else if (text[i] == ',') {
            pieces.push_back(cur);
            cur.clear();
        } else {
            cur += text[i];
        }
    }
    pieces.push_back(cur);
    const Slot slot = *named;
    for (const auto& piece : pieces) {
        // Taken out whichever component was named. The prefix has 10 characters, so the length
        // test refuses an empty value, which then goes on as an ordinary word.
        if (piece.starts_with("--sysroot=") && piece.size() > 10) {
            o.sysroot = piece.substr(10);
        } else if (slot == Slot::Linker) {
            addLinkOption(o, piece);
        } else if (slot == Slot::FrontEnd && (piece == "-C!" || piece == "-C")) {
            // Has to act on the same flag as the plain -C and -C!, otherwise addFrontEndOptions
            // could add a word that contradicts this one.
            o.keepComments = piece == "-C";
        } else {
            addComponentArg(o, slot, piece);
        }
    }
}

void minusTHandler(DriverOptions& o, const std::string& text) {
    o.minusTLetters = text.substr(1);
    for (char c : o.minusTLetters) {
        if (std::strchr(kSlotLetters, c) == nullptr) {
            // One unknown letter cancels the whole option, with a warning; the letters before it
            // are not kept.
            o.minusTLetters.clear();
            printMessage(Msg::UnsupportedValue, kWarning, {std::string("t")});
            return;
        }
    }
    // A default for when no -B has been seen so far. A -B that comes later replaces it.
    if (!o.minusBPrefix) o.minusBPrefix = "/lib/n/";
}

void minusQHandler(DriverOptions& o, const std::string& text) {
    std::string rest = text.substr(1);
    // "Q" gives "-qinline", "Q!" gives "-qnoinline", and other text is appended: "Q=f" gives
    // "-qinline=f".
    std::string option = rest.empty() ? "-qinline" : rest == "!" ? "-qnoinline" : "-qinline" + rest;
    for (Slot slot : {Slot::IpaLink, Slot::FrontEnd, Slot::BackEnd, Slot::AsOptions}) addComponentArg(o, slot, option);
    // Mode 1 records a refusal that optimisationHandler respects; mode 2 records that inlining is
    // wanted.
    o.inlineMode = rest == "!" ? 1 : 2;
    o.inlineGiven = true;
}

void plusAction(DriverOptions& o) {
    if (o.sourceTypeGiven) fatalMessage(Msg::PlusWithSourceType, 40, {std::string("qsourcetype")});
    o.plusGiven = true;
    // Rows 0 to 6 end with "c", so .c files named after this option are compiled as C++. For "i",
    // row 7, the personality set below has the same effect in classifyInput.
    for (int row = 0; row <= 6; ++row) o.suffixKinds[row] = kCxxSources;
    // C files named before the option are moved as well, behind the C++ files already there, so
    // the position of -+ does not matter to them.
    auto& c = o.inputFiles[kCSources];
    auto& cxx = o.inputFiles[kCxxSources];
    cxx.insert(cxx.end(), c.begin(), c.end());
    c.clear();
    o.personality = Personality::Cxx;
}

void callHandler(DriverOptions& o, int row, const std::string& text) {
    switch (kOptionTable[row].handler) {
    case Handler::None: break;
    case Handler::Profile: profileHandler(o, text); break;
    case Handler::Optimise: optimisationHandler(o, text); break;
    // Only rows O4 and O5 use this handler, so the second character is the digit: "O4" gives 4.
    case Handler::HighOpt: highOptimisationAction(o, text[1] - '0'); break;
    case Handler::FrontEnd: frontEndHandler(o, text); break;
    case Handler::Linker: linkerHandler(o, text); break;
    case Handler::MinusB: o.minusBPrefix = text.size() > 1 ? text.substr(1) : std::string("/lib/o/"); break;
    case Handler::MinusG: sharedObjectAction(o); break;
    case Handler::MinusS: addComponentArg(o, Slot::IpaLink, "-" + text); break;
    case Handler::MinusT: minusTHandler(o, text); break;
    case Handler::MinusW: minusWHandler(o, text); break;
    case Handler::MinusQ: minusQHandler(o, text); break;
    // A plain "+" does not get this far, since handleDashOption carries it out itself.
    case Handler::Plus: break;
    case Handler::QSub: handleQSuboption(o, text); break;
    }
}

// The row whose name begins `text`, or -1.
int findOptionRow(const std::string& text) {
    // A prefix is enough, as the text may hold an argument or further one-letter options. The
    // order of the table settles which of several matches is taken.
    for (int i = 0; i < kOptionRows; ++i)
        if (text.starts_with(kOptionTable[i].name)) return i;
    return -1;
}

// "-Qy" and "-Qn" (also as "-Q y"), which only choose whether the linker marks its output; true
// when the words were one of them.
bool linkerMarkOption(DriverOptions& o, WordCursor& c, const std::string& text) {
    if (text == "Qy" || text == "Qn") {
        if (text == "Qn") o.linkerQy = false;
        // Moving the offset to the end of the word makes the loop in parseOptionWord stop. In the
        // two-word form below the cursor first moves to the second word.
        c.offset = c.word().size();
        return true;
    }
    if (text != "Q" || c.index + 1 >= c.words.size()) return false;
    const std::string& next = c.words[c.index + 1];
    if (next != "y" && next != "n") return false;
    if (next == "n") o.linkerQy = false;
    ++c.index;
    c.offset = c.word().size();
    return true;
}

// The option text with the argument its row takes; returns the length the handler is given.
std::size_t takeArgument(const DriverOptions& o, WordCursor& c, const OptionEntry& entry, std::string& text) {
    const std::size_t nameLength = std::strlen(entry.name);
    bool nextIsDash = false;
    if (entry.flags & kArgRequired) {
        // missingArgument does not return, so the text has its argument from here on.
        if (!fetchRequiredArgument(c, text, nameLength, nextIsDash)) missingArgument(o, entry.name, text, nextIsDash);
        return text.size();
    }
    // Without an argument the handler gets just the name, and the remaining letters are read as
    // further options: "-cv" is -c and then -v.
    if (!(entry.flags & kArgMayFollow)) return nameLength;
    // Among the optional arguments this is the one that may stand in a word of its own. If the
    // next word begins with a dash, the text stays a bare "I", which the Posix personality refuses
    // below.
    if (text == "I" && c.index + 1 < c.words.size()) fetchOptionArgument(c, text, nameLength, nextIsDash);
    if (isPosix(o) && text == "I") {
        if (o.configuredOptions) fatalMessage(Msg::ConfiguredLetterNeedsArgument, 41, {std::string("I")});
        fatalMessage(Msg::LetterNeedsArgument, 40, {std::string("I")});
    }
    return text.size();
}

// In the c99 personality "-O" takes a level 0 to 5 from the next word.
void joinC99Level(const DriverOptions& o, WordCursor& c, std::string& text, std::size_t& n) {
    // Words "-O" and "3" become "O3", and `n` grows with the text so that the handler sees the
    // level. A next word such as "3x" or "6" is left alone and will be read as an input.
    if (!o.c99Personality || text != "O" || c.index + 1 >= c.words.size()) return;
    const std::string& next = c.words[c.index + 1];
    if (next.size() != 1 || next[0] < '0' || next[0] > '5') return;
    text += next;
    ++c.index;
    c.offset = 0;
    n = text.size();
}

// The command-line words of an option, kept for the template recompiles.
void replayWords(DriverOptions& o, const WordCursor& c, std::size_t firstWord) {
    // Runs from the option's own word to the cursor, so an argument taken from the next word is
    // stored along with its option.
    for (std::size_t i = firstWord; i <= c.index; ++i) {
        const std::string& w = c.words[i];
        if (w.starts_with("-qinclude") || w.starts_with("-qsourcetype=upc")) continue;
        addComponentArg(o, Slot::Replay, w);
    }
}

void handleDashOption(DriverOptions& o, WordCursor& c) {
    const std::size_t firstWord = c.index;
    std::string text = c.word().substr(c.offset);
    const int row = findOptionRow(text);
    // An unknown option is not fatal. The rest of the word goes to the linker as one option, and
    // nothing more is read from it.
    if (row < 0) {
        printMessage(o.configuredOptions ? Msg::ConfiguredOptionUnrecognised : Msg::OptionUnrecognised, kWarning,
                     {"-" + text});
        addLinkOption(o, "-" + text);
        c.offset = c.word().size();
        return;
    }
    const OptionEntry& entry = kOptionTable[row];
    // Raised before the handler and before an argument is looked for; the rows without a handler
    // rely on this count.
    ++o.optionCounts[row];
    if (entry.handler == Handler::Plus && text == "+") {
        plusAction(o);
        c.offset += std::strlen(entry.name);
        return;
    }
    // Has to precede takeArgument, which would otherwise treat the "y" of "-Qy" as an inline
    // argument.
    if (entry.handler == Handler::MinusQ && linkerMarkOption(o, c, text)) return;
    std::size_t n = takeArgument(o, c, entry, text);
    joinC99Level(o, c, text, n);
    // If an argument came from the next word, the offset no longer refers to the word the option
    // started in. The cursor then goes to the end of the argument's word; otherwise it advances by
    // the length just used.
    const bool joined = c.index != firstWord;
    callHandler(o, row, text.substr(0, n));
    if (!o.configuredOptions && !(entry.flags & kNoReplay)) replayWords(o, c, firstWord);
    if (joined)
        c.offset = c.word().size();
    else
        c.offset += n;
}

// Tried before the option table, so a letter listed in the configuration replaces the built-in
// meaning. The lists are written in getopt style: in "bx:" the letter b stands alone and x takes
// an argument. The first attribute that lists the letter decides where it goes.
bool handleConfigLetterOption(DriverOptions& o, WordCursor& c) {
    char letter = c.word()[c.offset];
    for (const auto& la : kLetterAttributes) {
        const auto& letters = attribute(o, la.attribute);
        if (!letters) continue;
        for (std::size_t i = 0; i < letters->size(); ++i) {
            // The colon is a marker in the list and not an option letter, so a colon in the word
            // must not match it.
            if ((*letters)[i] != letter || letter == ':') continue;
            std::string text = c.word().substr(c.offset);
            std::size_t n = 1;
            const std::size_t firstWord = c.index;
            if (i + 1 < letters->size() && (*letters)[i + 1] == ':') {
                bool nextIsDash = false;
                if (!fetchRequiredArgument(c, text, 1, nextIsDash))
                    missingArgument(o, std::string(1, letter), text, nextIsDash);
                // With an argument the whole text belongs to the option; without one `n` stays 1
                // and the next letter is read as an option of its own.
                n = text.size();
            }
            if (!la.slot)
                linkerHandler(o, text.substr(0, n));
            else
                addComponentArg(o, *la.slot, "-" + text.substr(0, n));
            if (c.index != firstWord)
                c.offset = c.word().size();
            else
                c.offset += n;
            return true;
        }
    }
    return false;
}

void parseLdargopt(DriverOptions& o) {
    // Set before the attribute is looked up, so that a configuration without it is asked once and
    // not for every word.
    o.ldargParsed = true;
    const auto& text = attribute(o, "ldargopt");
    if (!text) return;
    // Entries are separated by colons and have the form name,count with an optional ",a". "arch,1"
    // is an option with one argument word, and "X,*" matches whatever begins with X. `bad` ends
    // the run, so the code behind it can rely on the form being right.
    for (const std::string& entry : splitFields(*text, ':')) {
        auto bad = [&] { fatalMessage(Msg::ValueNotQuoted, 40, {std::string("ldargopt"), *text}); };
        auto c1 = entry.find(',');
        if (c1 == std::string::npos || c1 == 0) bad();
        auto c2 = entry.find(',', c1 + 1);
        std::string count = entry.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
        LdargEntry e{entry.substr(0, c1), count == "*", 0, false};
        if (!e.prefix) {
            // At most six digits are accepted, which keeps stol within the range of long.
            if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos || count.size() > 6) bad();
            e.count = std::stol(count);
        }
        if (c2 != std::string::npos) {
            if (c2 + 1 >= entry.size() || entry[c2 + 1] != 'a') bad();
            e.toInputs = true;
        }
        o.ldargEntries.push_back(e);
    }
}

// Returns true when the word was an "ldargopt" option (and its arguments were taken).
bool handleLdargopt(DriverOptions& o, WordCursor& c) {
    // The name is compared without its dash. The first entry that fits decides, so a prefix entry
    // hides later entries that it also covers.
    const std::string word = c.word().substr(1);
    for (const auto& e : o.ldargEntries) {
        bool match = e.prefix ? word.starts_with(e.name) : word == e.name;
        if (!match) continue;
        bool drop = false;
        if (e.name == "arch") {
            // For a shared object "-arch" is left out. Since -qmkshrobj may still lie ahead and be
            // unparsed, the remaining words are searched for it. The argument words are taken in
            // any case; otherwise they would be read as inputs.
            drop = o.sharedObject;
            for (std::size_t i = c.index; i < c.words.size() && !drop; ++i) drop = c.words[i] == "-qmkshrobj";
        }
        if (e.name == "bundle") o.bundleLink = true;
        auto put = [&](const std::string& w) {
            if (drop) return;
            if (e.toInputs)
                addInputFile(o, kLinkInputs, w);
            else
                addComponentArg(o, Slot::Linker, w);
        };
        put(c.word());
        // Prefix entries carry their value in the same word and take no further ones.
        long count = e.prefix ? 0 : e.count;
        for (long k = 0; k < count; ++k) {
            if (c.index + 1 >= c.words.size()) fatalMessage(Msg::OptionNeedsArgument, 40, {e.name});
            ++c.index;
            put(c.word());
        }
        return true;
    }
    return false;
}

void parseOptionWord(DriverOptions& o, WordCursor& c) {
    // Offset 1 skips the dash. For "-cgO2" with no configured letters, c is read at 1, g at 2 and
    // O2 at 3, and offset 5 ends the loop. The word is fetched anew on each round because an
    // option may have moved the cursor to its argument.
    c.offset = 1;
    while (c.offset < c.word().size()) {
        if (!handleConfigLetterOption(o, c)) handleDashOption(o, c);
    }
}

}  // namespace

unsigned optionCount(const DriverOptions& o, Opt row) { return o.optionCounts[static_cast<int>(row)]; }
void setOptionCount(DriverOptions& o, Opt row, unsigned count) { o.optionCounts[static_cast<int>(row)] = count; }

// Copies the built-in rows into the options, where the kinds can be changed for one run without
// touching the table.
void resetSuffixTable(DriverOptions& o) {
    for (int row = 0; row < kSuffixRows; ++row) {
        o.suffixTexts[row] = kSuffixTable[row].suffix;
        o.suffixKinds[row] = kSuffixTable[row].kind;
    }
}

std::string linkOutputName(const DriverOptions& o) {
    // An explicit file name wins over a directory, and the directory is used with the default name
    // only.
    if (o.outputFile) return *o.outputFile;
    std::string name = o.sharedObject ? "shr.o" : "a.out";
    return o.outputDir ? directoryPrefix(*o.outputDir) + name : name;
}

void enableHotUnlessSet(DriverOptions& o) {
    // hotChosen means the matter is already settled, so -O3 does not override it.
    if (o.hotChosen) return;
    o.hotEnabled = true;
}

void sharedObjectAction(DriverOptions& o) {
    addComponentArg(o, Slot::FrontEnd, "-qpic=small");
    o.sharedObject = true;
}

void highOptimisationAction(DriverOptions& o, int level) {
    o.optLevel = level;
    // The front end and the ipa link get -O3 for both levels; optLevel keeps the 4 or 5. What
    // tells the levels apart for the components is the ipa word: "-qipa" for 4 and "-qipa=level=2"
    // for 5.
    addComponentArg(o, Slot::FrontEnd, "-O3");
    addComponentArg(o, Slot::IpaLink, "-O3");
    applyTuneAuto(o);
    applyArchAuto(o);
    o.ipaEnabled = true;
    o.noIpaGiven = 0;
    const char* ipa = level == 4 ? "-qipa" : "-qipa=level=2";
    addComponentArg(o, Slot::IpaCompile, ipa);
    addComponentArg(o, Slot::IpaLink, ipa);
    // Set directly and not through enableHotUnlessSet, so levels 4 and 5 switch hot on even where
    // an earlier choice would have stopped -O3.
    o.hotEnabled = true;
    for (Slot slot : {Slot::FrontEnd, Slot::IpaLink, Slot::IpaCompile}) addComponentArg(o, slot, "-qhot");
}

void parseConfiguredOptions(DriverOptions& o, Slot slot, const std::string& text) {
    std::vector<std::string> pieces = splitConfiguredList(text);
    // Words for this slot are stored as they are, without being read as options, so the dash check
    // below does not apply to them.
    if (slot == Slot::Scratch) {
        for (const auto& p : pieces) addComponentArg(o, Slot::Scratch, p);
        return;
    }
    WordCursor c{pieces};
    for (c.index = 0; c.index < pieces.size(); ++c.index) {
        const std::string& piece = pieces[c.index];
        // Arguments are taken by parseOptionWord, which moves the cursor past them. A word without
        // a dash that shows up here therefore belongs to no option, and the configuration cannot
        // name input files in this way.
        if (piece.empty() || piece[0] != '-') fatalMessage(Msg::ConfiguredOptionWithoutDash, 41, {piece});
        if (piece.size() > 1 && piece[1] == 'G')
            fatalMessage(Msg::ConfiguredMinusG, 41,
                         {std::string(o.personality == Personality::Cxx ? "kelvorlink" : "ld")});
        parseOptionWord(o, c);
    }
}

void parseCommandLine(DriverOptions& o, std::vector<std::string>& argWords) {
    WordCursor c{argWords};
    bool afterDashDash = false;
    // Starts behind the program name. The cursor is shared with the handlers, so an option that
    // takes the next word also moves this loop on.
    for (c.index = 1; c.index < argWords.size(); ++c.index) {
        const std::string& word = c.word();
        if (afterDashDash || word.empty() || word[0] != '-') {
            classifyInput(o, word);
            continue;
        }
        if (word == "--") {
            afterDashDash = true;
            continue;
        }
        // A lone dash is ignored: it is neither an input nor an option.
        if (word == "-") continue;
        // These two must be taken as whole words; left to the letter parser they would be split
        // into one-letter options.
        if ((o.qorpMode || o.kazMode) && (word == "-nostartfiles" || word == "-nostdlib")) {
            if (word == "-nostartfiles")
                o.linkStartupFiles = false;
            else
                o.linkDefaultLibs = false;
            continue;
        }
        if (!o.ldargParsed) parseLdargopt(o);
        // Comes before the letter parser for the same reason: a name of several letters such as
        // "arch" would otherwise begin with the built-in -a.
        if (handleLdargopt(o, c)) continue;
        parseOptionWord(o, c);
    }
}

void classifyInput(DriverOptions& o, const std::string& word) {
    // Kept exactly as written, for refuseOutputOverInput, which needs the real files and not the
    // derived object names.
    o.namedInputs.push_back(word);
    const bool hash = !commandsRun(o);
    const bool minusE = dashE(o);
    const bool minusP = dashP(o);
    auto unreadable = [&]() {
        // When no commands are to be run, missing files do not matter, so the commands can be
        // shown for inputs that do not exist.
        if (hash || ::access(word.c_str(), R_OK) == 0) return false;
        printMessage(errno == ENOENT ? Msg::FileMissing : Msg::FileUnreadable, kWarning, {word});
        // A word that begins with + is warned about and left out, but does not by itself cause
        // status 252.
        if (word[0] != '+') o.unreadableInput = true;
        return true;
    };
    const std::string base = baseName(word);
    auto dot = base.rfind('.');
    if (dot == std::string::npos) {
        if (unreadable()) return;
        // Without a suffix the file is normally meant for the linker. With -E there is no link, so
        // it is preprocessed as C++ or C, depending on the personality.
        if (minusE)
            addInputFile(o, o.personality == Personality::Cxx ? kCxxSources : kCSources, word);
        else
            addInputFile(o, kLinkInputs, word);
        return;
    }
    const std::string suffix = base.substr(dot + 1);
    int row;
    // In a normal run the suffix must be in the table. With -E or -P other suffixes are accepted
    // and mapped to a language, so a header can be preprocessed: "x.h" falls to row 6, which is
    // "c".
    if (!minusE && !minusP) {
        row = findSuffixRow(o, suffix, 0, kSuffixRows - 1);
    } else if (o.plusGiven) {
        // After -+ whatever is not found in rows 0 to 2 is treated like row 3, "C", and so as C++.
        row = findSuffixRow(o, suffix, 0, 2);
        if (row < 0) row = 3;
    } else {
        row = findSuffixRow(o, suffix, 0, 5);
        if (row < 0) row = suffix == "S" ? 9 : 6;
    }
    // With -+ in effect the file is compiled as C++. Otherwise it is handed to the linker with a
    // warning, and finish uses unknownSuffixSeen when there is no link.
    if (row < 0 || suffix == "upc") {
        if (o.plusGiven) {
            row = 0;
        } else {
            o.unknownSuffixSeen = true;
            printMessage(Msg::UnexpectedSuffix, kWarning, {word});
            if (unreadable()) return;
            addInputFile(o, kLinkInputs, withDotSlash(word));
            return;
        }
    }
    if (unreadable()) return;
    int kind = o.suffixKinds[row];
    // A preprocessed file does not show its language, so the personality decides, unless the user
    // gave a source type.
    if (suffix == "i" && o.personality == Personality::Cxx && !o.sourceTypeGiven) kind = kCxxSources;
    if (kind == kLinkInputs) {
        addInputFile(o, kLinkInputs, withDotSlash(word));
        return;
    }
    addInputFile(o, kind, word);
    // The source's future object joins the link inputs at this point, which keeps the order of the
    // command line. It is built from the base name, so "dir/a.c" leads to "a.o" in the current
    // directory.
    if (suffix[0] != 'o') {
        addInputFile(o, kLinkInputs, withDotSlash(replaceLastSuffix(base, "o")));
    }
}

}  // namespace zrc
