// The dash-option table and its generic dispatcher: rows matched by prefix in table order,
// arguments fetched by the row's flags, one handler per kind of row.
#include "option_table.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "attributes.h"
#include "driver_state.h"
#include "file_names.h"
#include "messages.h"
#include "processor_detect.h"
#include "q_suboptions.h"
#include "temp_files.h"
#include "word_lists.h"

namespace zrc {
namespace {

enum OptionFlags : unsigned { kArgRequired = 2, kArgMayFollow = 4, kNoReplay = 8 };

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

constexpr OptionEntry kOptionTable[] = {
    {Opt::ProfileGprof, "pg", 0, Handler::Profile},
    {Opt::Ae, "ae", 0, Handler::Optimise},
    {Opt::Nc, "nc", 0, Handler::None},
    {Opt::Prefix, "B", 4, Handler::MinusB},
    {Opt::CompileOnly, "c", 0, Handler::None},
    {Opt::ConfigFile, "F", 10, Handler::None},
    {Opt::Shared, "G", 0, Handler::MinusG},
    {Opt::Assembly, "S", 4, Handler::MinusS},
    {Opt::Components, "t", 2, Handler::MinusT},
    {Opt::Verbose, "v", 8, Handler::None},
    {Opt::ShellVerbose, "V", 8, Handler::None},
    {Opt::PassTo, "W", 2, Handler::MinusW},
    {Opt::ShowOnly, "#", 8, Handler::None},
    {Opt::Cxx, "+", 0, Handler::Plus},
    {Opt::NoComments, "C!", 0, Handler::FrontEnd},
    {Opt::Comments, "C", 0, Handler::FrontEnd},
    {Opt::Define, "D", 2, Handler::FrontEnd},
    {Opt::PreprocessOnly, "E", 0, Handler::FrontEnd},
    {Opt::Include, "I", 4, Handler::FrontEnd},
    {Opt::DependencyFile, "MF", 10, Handler::FrontEnd},
    {Opt::Dependencies, "M", 8, Handler::Optimise},
    {Opt::PreprocessToFile, "P", 0, Handler::FrontEnd},
    {Opt::Undefine, "U", 2, Handler::FrontEnd},
    {Opt::A, "a", 0, Handler::Optimise},
    {Opt::Debug, "g", 0, Handler::Optimise},
    {Opt::Profile, "p", 0, Handler::Profile},
    {Opt::Q, "q", 2, Handler::QSub},
    {Opt::Ma, "ma", 0, Handler::Optimise},
    {Opt::K, "k", 0, Handler::None},
    {Opt::Relocatable, "r", 0, Handler::Linker},
    {Opt::Strip, "s", 0, Handler::Linker},
    {Opt::Entry, "e", 2, Handler::Linker},
    {Opt::SoName, "h", 2, Handler::Linker},
    {Opt::Output, "o", 2, Handler::Linker},
    {Opt::Library, "l", 2, Handler::Linker},
    {Opt::Undefined, "u", 2, Handler::Linker},
    {Opt::LibraryDir, "L", 2, Handler::Linker},
    {Opt::RunPath, "R", 2, Handler::Linker},
    {Opt::NoWarnings, "w", 0, Handler::FrontEnd},
    {Opt::Rounding, "y", 2, Handler::Profile},
    {Opt::O0, "O0", 0, Handler::Optimise},
    {Opt::O1, "O1", 0, Handler::Optimise},
    {Opt::O2, "O2", 0, Handler::Optimise},
    {Opt::O3, "O3", 0, Handler::Optimise},
    {Opt::O4, "O4", 0, Handler::HighOpt},
    {Opt::O5, "O5", 0, Handler::HighOpt},
    {Opt::O, "O", 0, Handler::Optimise},
    {Opt::Inline, "Q", 4, Handler::MinusQ},
};

constexpr bool rowsInOrder() {
    for (int i = 0; i < kOptionRows; ++i)
        if (static_cast<int>(kOptionTable[i].row) != i) return false;
    return true;
}
static_assert(rowsInOrder(), "each row sits at the index of its name");
static_assert(sizeof kOptionTable / sizeof kOptionTable[0] == kOptionRows);

struct SuffixRow {
    const char* suffix;
    int kind;
};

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

struct LdargEntry {
    std::string name;
    bool prefix;  // "*": the name is a prefix and no arguments follow
    long count;
    bool toInputs;
};
std::vector<LdargEntry> ldargEntries;

// The words being parsed and the parser's place in them: the word, and the offset into it of
// the option being read (one word can hold several one-letter options).
struct WordCursor {
    std::vector<std::string>& words;
    std::size_t index = 0;
    std::size_t offset = 0;

    std::string& word() { return words[index]; }
};

bool isPosix() { return g.personality == Personality::Posix; }

// Options of more than one letter report the text given, single letters their name.
[[noreturn]] void missingArgument(const std::string& name, const std::string& text, bool nextIsDash) {
    if (g.configuredOptions) {
        if (name.size() > 1) {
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
    if (text.size() > nameLength) return true;
    if (c.index + 1 >= c.words.size()) return false;
    const std::string& next = c.words[c.index + 1];
    if (!next.empty() && next[0] == '-') {
        nextIsDash = true;
        return false;
    }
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

void checkDirectory(const std::string& dir, const std::string& option) {
    if (isDirectory(dir) && ::access(dir.c_str(), R_OK | X_OK) == 0) return;
    if (g.configuredOptions) fatalMessage(Msg::ConfiguredDirectoryUnsearchable, 41, {dir, option});
    fatalMessage(Msg::DirectoryUnsearchable, 40, {dir, option});
}

// Kind of the suffix-table row matching `suffix`, or -1.
int findSuffixRow(const std::string& suffix, int first, int last) {
    for (int row = first; row <= last; ++row)
        if (g.suffixTexts[row] == suffix) return row;
    return -1;
}

void linkerHandler(std::string text) {
    if (isPosix() && text[0] == 'L') checkDirectory(text.substr(1), "-L");
    if (text[0] == 'o') {
        std::string operand = text.substr(1);
        if (isDirectory(operand)) {
            if (g.c99Personality) fatalMessage(Msg::UnsupportedValue, 40, {std::string("-o")});
            g.outputDir = operand;
        } else {
            g.outputFile = operand;
            std::string base = baseName(operand);
            auto dot = base.rfind('.');
            if (dot != std::string::npos) {
                std::string suffix = base.substr(dot + 1);
                for (int row = 0; row < kSuffixRows; ++row)
                    if (row != 10 && g.suffixTexts[row] == suffix &&
                        (g.suffixKinds[row] == kCxxSources || g.suffixKinds[row] == kCSources))
                        fatalMessage(Msg::UnexpectedSuffix, 40, {operand});
            }
        }
        text = "o" + linkOutputName();
    }
    if (text == "s") {
        g.stripOutput = true;
        return;
    }
    if (text == "G") g.sharedObject = true;
    if (text == "r") g.relocatableLink = true;
    if (text[0] == 'l') {
        addInputFile(kLinkInputs, "-" + text);
    } else if (text[0] == 'L' || text[0] == 'R') {
        addComponentArg(Slot::Linker, "-" + text);
    } else {
        addLinkOption("-" + text);
    }
}

void optimisationHandler(const std::string& text) {
    if (text == "M") g.makeDependencies = true;
    std::string pass = "-" + text;
    if (text[0] == 'O') {
        if (text.size() == 1) {
            g.optLevel = 2;
        } else {
            int d = text[1] - '0';
            g.optLevel = d;
            if (d == 0) {
                g.inlineMode = 0;
                if (!g.kvtMode) g.ipaEnabled = false;
            } else if (d == 1) {
                if (!g.c99Personality) {
                    printMessage(Msg::UnsupportedValue, kWarning, {std::string("-O")});
                    return;
                }
                g.optLevel = 2;
                pass = "-O2";
            } else if (d == 3) {
                enableHotUnlessSet();
            }
        }
    }
    addComponentArg(Slot::FrontEnd, pass);
    if (g.optLevel > 0 && g.inlineMode != 1) g.inlineMode = 2;
    if (text[0] == 'O' && g.optLevel > 0) addComponentArg(Slot::IpaLink, "-O" + std::to_string(g.optLevel));
}

void frontEndHandler(const std::string& text) {
    if (text == "C") {
        g.keepComments = true;
        return;
    }
    if (text == "C!") {
        g.keepComments = false;
        return;
    }
    if (text.starts_with("MF")) {
        g.dependencyFile = text.substr(2);
        return;
    }
    if (isPosix() && text[0] == 'I') checkDirectory(text.substr(1), "-I");
    addComponentArg(Slot::FrontEnd, "-" + text);
}

void profileHandler(const std::string& text) {
    std::string pass = "-p";
    if (text == "pg")
        g.profileMode = 2;
    else if (text == "p")
        g.profileMode = 1;
    else
        pass = "-" + text;
    for (Slot slot : {Slot::FrontEnd, Slot::BackEnd, Slot::IpaCompile, Slot::IpaLink}) addComponentArg(slot, pass);
}

void minusWHandler(const std::string& text) {
    char letter = text.size() > 1 ? text[1] : 0;
    std::optional<Slot> named = slotOfLetter((letter == 'p' || letter == 'C') ? 'c' : letter);
    if (!named || letter == '?' || text.size() < 3 || text[2] != ',') {
        if (g.configuredOptions) printMessage(Msg::BadConfiguredOption, kSevere, {"-" + text});
        fatalMessage(Msg::UnsupportedValue, 40, {"-" + text});
    }
    std::vector<std::string> pieces;
    std::string cur;
    for (std::size_t i = 3; i < text.size(); ++i) {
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
        if (piece.starts_with("--sysroot=") && piece.size() > 10) {
            g.sysroot = piece.substr(10);
        } else if (slot == Slot::Linker) {
            addLinkOption(piece);
        } else if (slot == Slot::FrontEnd && (piece == "-C!" || piece == "-C")) {
            g.keepComments = piece == "-C";
        } else {
            addComponentArg(slot, piece);
        }
    }
}

void minusTHandler(const std::string& text) {
    g.minusTLetters = text.substr(1);
    for (char c : g.minusTLetters) {
        if (std::strchr(kSlotLetters, c) == nullptr) {
            g.minusTLetters.clear();
            printMessage(Msg::UnsupportedValue, kWarning, {std::string("t")});
            return;
        }
    }
    if (!g.minusBPrefix) g.minusBPrefix = "/lib/n/";
}

void minusQHandler(const std::string& text) {
    std::string rest = text.substr(1);
    std::string option = rest.empty() ? "-qinline" : rest == "!" ? "-qnoinline" : "-qinline" + rest;
    for (Slot slot : {Slot::IpaLink, Slot::FrontEnd, Slot::BackEnd, Slot::AsOptions}) addComponentArg(slot, option);
    g.inlineMode = rest == "!" ? 1 : 2;
    g.inlineGiven = true;
}

void plusAction() {
    if (g.sourceTypeGiven) fatalMessage(Msg::PlusWithSourceType, 40, {std::string("qsourcetype")});
    g.plusGiven = true;
    for (int row = 0; row <= 6; ++row) g.suffixKinds[row] = kCxxSources;
    auto& c = g.inputFiles[kCSources];
    auto& cxx = g.inputFiles[kCxxSources];
    cxx.insert(cxx.end(), c.begin(), c.end());
    c.clear();
    g.personality = Personality::Cxx;
}

void callHandler(int row, const std::string& text) {
    switch (kOptionTable[row].handler) {
    case Handler::None: break;
    case Handler::Profile: profileHandler(text); break;
    case Handler::Optimise: optimisationHandler(text); break;
    case Handler::HighOpt: highOptimisationAction(text[1] - '0'); break;
    case Handler::FrontEnd: frontEndHandler(text); break;
    case Handler::Linker: linkerHandler(text); break;
    case Handler::MinusB: g.minusBPrefix = text.size() > 1 ? text.substr(1) : std::string("/lib/o/"); break;
    case Handler::MinusG: sharedObjectAction(); break;
    case Handler::MinusS: addComponentArg(Slot::IpaLink, "-" + text); break;
    case Handler::MinusT: minusTHandler(text); break;
    case Handler::MinusW: minusWHandler(text); break;
    case Handler::MinusQ: minusQHandler(text); break;
    case Handler::Plus: break;
    case Handler::QSub: handleQSuboption(text); break;
    }
}

void handleDashOption(WordCursor& c) {
    const std::size_t firstWord = c.index;
    std::string text = c.word().substr(c.offset);
    int row = -1;
    for (int i = 0; i < kOptionRows; ++i)
        if (text.starts_with(kOptionTable[i].name)) {
            row = i;
            break;
        }
    if (row < 0) {
        printMessage(g.configuredOptions ? Msg::ConfiguredOptionUnrecognised : Msg::OptionUnrecognised, kWarning,
                     {"-" + text});
        addLinkOption("-" + text);
        c.offset = c.word().size();
        return;
    }
    const OptionEntry& entry = kOptionTable[row];
    const std::size_t nameLength = std::strlen(entry.name);
    ++g.optionCounts[row];
    if (entry.handler == Handler::Plus && text == "+") {
        plusAction();
        c.offset += nameLength;
        return;
    }
    if (entry.handler == Handler::MinusQ) {
        if (text == "Qy" || text == "Qn") {
            if (text == "Qn") g.linkerQy = false;
            c.offset = c.word().size();
            return;
        }
        if (text == "Q" && c.index + 1 < c.words.size() &&
            (c.words[c.index + 1] == "y" || c.words[c.index + 1] == "n")) {
            if (c.words[c.index + 1] == "n") g.linkerQy = false;
            ++c.index;
            c.offset = c.word().size();
            return;
        }
    }
    std::size_t n = nameLength;
    if (entry.flags & kArgRequired) {
        bool nextIsDash = false;
        if (!fetchRequiredArgument(c, text, nameLength, nextIsDash)) missingArgument(entry.name, text, nextIsDash);
        n = text.size();
    } else if (entry.flags & kArgMayFollow) {
        n = text.size();
        if (text == "I" && c.index + 1 < c.words.size()) {
            bool nextIsDash = false;
            fetchOptionArgument(c, text, nameLength, nextIsDash);
            n = text.size();
        }
        if (isPosix() && text == "I") {
            if (g.configuredOptions) fatalMessage(Msg::ConfiguredLetterNeedsArgument, 41, {std::string("I")});
            fatalMessage(Msg::LetterNeedsArgument, 40, {std::string("I")});
        }
    }
    if (g.c99Personality && text == "O" && c.index + 1 < c.words.size()) {
        const std::string& next = c.words[c.index + 1];
        if (next.size() == 1 && next[0] >= '0' && next[0] <= '5') {
            text += next;
            ++c.index;
            c.offset = 0;
            n = text.size();
        }
    }
    const bool joined = c.index != firstWord;
    callHandler(row, text.substr(0, n));
    if (!g.configuredOptions && !(kOptionTable[row].flags & kNoReplay)) {
        for (std::size_t i = firstWord; i <= c.index; ++i) {
            const std::string& w = c.words[i];
            if (w.starts_with("-qinclude") || w.starts_with("-qsourcetype=upc")) continue;
            addComponentArg(Slot::Replay, w);
        }
    }
    if (joined)
        c.offset = c.word().size();
    else
        c.offset += n;
}

bool handleConfigLetterOption(WordCursor& c) {
    char letter = c.word()[c.offset];
    for (const auto& la : kLetterAttributes) {
        const auto& letters = attribute(la.attribute);
        if (!letters) continue;
        for (std::size_t i = 0; i < letters->size(); ++i) {
            if ((*letters)[i] != letter || letter == ':') continue;
            std::string text = c.word().substr(c.offset);
            std::size_t n = 1;
            const std::size_t firstWord = c.index;
            if (i + 1 < letters->size() && (*letters)[i + 1] == ':') {
                bool nextIsDash = false;
                if (!fetchRequiredArgument(c, text, 1, nextIsDash))
                    missingArgument(std::string(1, letter), text, nextIsDash);
                n = text.size();
            }
            if (!la.slot)
                linkerHandler(text.substr(0, n));
            else
                addComponentArg(*la.slot, "-" + text.substr(0, n));
            if (c.index != firstWord)
                c.offset = c.word().size();
            else
                c.offset += n;
            return true;
        }
    }
    return false;
}

void parseLdargopt() {
    g.ldargParsed = true;
    const auto& text = attribute("ldargopt");
    if (!text) return;
    for (const std::string& entry : splitFields(*text, ':')) {
        auto bad = [&] { fatalMessage(Msg::ValueNotQuoted, 40, {std::string("ldargopt"), *text}); };
        auto c1 = entry.find(',');
        if (c1 == std::string::npos || c1 == 0) bad();
        auto c2 = entry.find(',', c1 + 1);
        std::string count = entry.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
        LdargEntry e{entry.substr(0, c1), count == "*", 0, false};
        if (!e.prefix) {
            if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos || count.size() > 6) bad();
            e.count = std::stol(count);
        }
        if (c2 != std::string::npos) {
            if (c2 + 1 >= entry.size() || entry[c2 + 1] != 'a') bad();
            e.toInputs = true;
        }
        ldargEntries.push_back(e);
    }
}

// Returns true when the word was an "ldargopt" option (and its arguments were taken).
bool handleLdargopt(WordCursor& c) {
    const std::string word = c.word().substr(1);
    for (const auto& e : ldargEntries) {
        bool match = e.prefix ? word.starts_with(e.name) : word == e.name;
        if (!match) continue;
        bool drop = false;
        if (e.name == "arch") {
            drop = g.sharedObject;
            for (std::size_t i = c.index; i < c.words.size() && !drop; ++i) drop = c.words[i] == "-qmkshrobj";
        }
        if (e.name == "bundle") g.bundleLink = true;
        auto put = [&](const std::string& w) {
            if (drop) return;
            if (e.toInputs)
                addInputFile(kLinkInputs, w);
            else
                addComponentArg(Slot::Linker, w);
        };
        put(c.word());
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

void parseOptionWord(WordCursor& c) {
    c.offset = 1;
    while (c.offset < c.word().size()) {
        if (!handleConfigLetterOption(c)) handleDashOption(c);
    }
}

}  // namespace

unsigned optionCount(Opt row) { return g.optionCounts[static_cast<int>(row)]; }
void setOptionCount(Opt row, unsigned count) { g.optionCounts[static_cast<int>(row)] = count; }

void resetSuffixTable() {
    for (int row = 0; row < kSuffixRows; ++row) {
        g.suffixTexts[row] = kSuffixTable[row].suffix;
        g.suffixKinds[row] = kSuffixTable[row].kind;
    }
    ldargEntries.clear();
}
void setSuffixText(int row, const std::string& text) { g.suffixTexts[row] = text; }
void setSuffixKind(int row, int kind) { g.suffixKinds[row] = kind; }

std::string linkOutputName() {
    if (g.outputFile) return *g.outputFile;
    std::string name = g.sharedObject ? "shr.o" : "a.out";
    return g.outputDir ? directoryPrefix(*g.outputDir) + name : name;
}

void enableHotUnlessSet() {
    if (g.hotChosen) return;
    g.hotEnabled = true;
}

void sharedObjectAction() {
    addComponentArg(Slot::FrontEnd, "-qpic=small");
    g.sharedObject = true;
}

void highOptimisationAction(int level) {
    g.optLevel = level;
    addComponentArg(Slot::FrontEnd, "-O3");
    addComponentArg(Slot::IpaLink, "-O3");
    applyTuneAuto();
    applyArchAuto();
    g.ipaEnabled = true;
    g.noIpaGiven = 0;
    const char* ipa = level == 4 ? "-qipa" : "-qipa=level=2";
    addComponentArg(Slot::IpaCompile, ipa);
    addComponentArg(Slot::IpaLink, ipa);
    g.hotEnabled = true;
    for (Slot slot : {Slot::FrontEnd, Slot::IpaLink, Slot::IpaCompile}) addComponentArg(slot, "-qhot");
}

void parseConfiguredOptions(Slot slot, const std::string& text) {
    std::vector<std::string> pieces = splitConfiguredList(text);
    if (slot == Slot::Scratch) {
        for (const auto& p : pieces) addComponentArg(Slot::Scratch, p);
        return;
    }
    WordCursor c{pieces};
    for (c.index = 0; c.index < pieces.size(); ++c.index) {
        const std::string& piece = pieces[c.index];
        if (piece.empty() || piece[0] != '-') fatalMessage(Msg::ConfiguredOptionWithoutDash, 41, {piece});
        if (piece.size() > 1 && piece[1] == 'G')
            fatalMessage(Msg::ConfiguredMinusG, 41,
                         {std::string(g.personality == Personality::Cxx ? "kelvorlink" : "ld")});
        parseOptionWord(c);
    }
}

void parseCommandLine(std::vector<std::string>& argWords) {
    WordCursor c{argWords};
    bool afterDashDash = false;
    for (c.index = 1; c.index < argWords.size(); ++c.index) {
        const std::string& word = c.word();
        if (afterDashDash || word.empty() || word[0] != '-') {
            classifyInput(word);
            continue;
        }
        if (word == "--") {
            afterDashDash = true;
            continue;
        }
        if (word == "-") continue;
        if ((g.qorpMode || g.kazMode) && (word == "-nostartfiles" || word == "-nostdlib")) {
            if (word == "-nostartfiles")
                g.linkStartupFiles = false;
            else
                g.linkDefaultLibs = false;
            continue;
        }
        if (!g.ldargParsed) parseLdargopt();
        if (handleLdargopt(c)) continue;
        parseOptionWord(c);
    }
}

void classifyInput(const std::string& word) {
    g.namedInputs.push_back(word);
    const bool hash = optionCount(Opt::ShowOnly) > 0;
    const bool minusE = dashE();
    const bool minusP = dashP();
    auto unreadable = [&]() {
        if (hash || ::access(word.c_str(), R_OK) == 0) return false;
        printMessage(errno == ENOENT ? Msg::FileMissing : Msg::FileUnreadable, kWarning, {word});
        if (word[0] != '+') g.unreadableInput = true;
        return true;
    };
    const std::string base = baseName(word);
    auto dot = base.rfind('.');
    if (dot == std::string::npos) {
        if (unreadable()) return;
        if (minusE)
            addInputFile(g.personality == Personality::Cxx ? kCxxSources : kCSources, word);
        else
            addInputFile(kLinkInputs, word);
        return;
    }
    const std::string suffix = base.substr(dot + 1);
    int row;
    if (!minusE && !minusP) {
        row = findSuffixRow(suffix, 0, kSuffixRows - 1);
    } else if (g.plusGiven) {
        row = findSuffixRow(suffix, 0, 2);
        if (row < 0) row = 3;
    } else {
        row = findSuffixRow(suffix, 0, 5);
        if (row < 0) row = suffix == "S" ? 9 : 6;
    }
    if (row < 0 || suffix == "upc") {
        if (g.plusGiven) {
            row = 0;
        } else {
            g.unknownSuffixSeen = true;
            printMessage(Msg::UnexpectedSuffix, kWarning, {word});
            if (unreadable()) return;
            addInputFile(kLinkInputs, withDotSlash(word));
            return;
        }
    }
    if (unreadable()) return;
    int kind = g.suffixKinds[row];
    if (suffix == "i" && g.personality == Personality::Cxx && !g.sourceTypeGiven) kind = kCxxSources;
    if (kind == kLinkInputs) {
        addInputFile(kLinkInputs, withDotSlash(word));
        return;
    }
    addInputFile(kind, word);
    if (suffix[0] != 'o') {
        addInputFile(kLinkInputs, withDotSlash(replaceLastSuffix(base, "o")));
    }
}

}  // namespace zrc
