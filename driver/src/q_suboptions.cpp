// The -q suboptions: special cases in their fixed order, then the general path that distributes
// each suboption to front ends, back end and the interprocedural steps.
#include "q_suboptions.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "driver_state.h"
#include "file_names.h"
#include "messages.h"
#include "option_table.h"
#include "processor_detect.h"

namespace zrc {
namespace {

// Only the message in dfpWithoutItsConfiguration uses this path, as one of its inserted texts.
constexpr const char* kDocumentationLocation = "/opt/velmorcmp/zrc/kvt/0.9/doc";

// Listing suboptions: 1 requests a listing, 2 suppresses printing.
struct ListingOption {
    const char* prefix;
    int effect;
};
// Prefixes are compared with the folded name, so "qlist=x" and "qlistopt" both count as requests,
// while "qnosource" matches no row and leaves the listing state alone.
constexpr ListingOption kListingOptions[] = {
    {"qsource", 1}, {"qxref", 1}, {"qattr", 1}, {"qlistopt", 1}, {"qlist", 1}, {"qstat", 1}, {"qnoprint", 2},
};

// Prefixes of suboptions the interprocedural link step must also see; minLength: only when n > it.
struct IpaLinkPrefix {
    const char* prefix;
    std::size_t minLength;
};
// Entries must be in lower case, because needsIpaLinkCopy folds the text before comparing. Any
// match is enough, so the order of rows has no effect. "qlist" has no row since that function
// decides it separately.
constexpr IpaLinkPrefix kIpaLinkPrefixes[] = {
    {"qarch", 0},      {"qyql", 0},       {"qcache", 0},    {"qcompact", 0},   {"qdfp", 0},        {"qxoml", 0},
    {"qfold", 0},      {"qfloa", 2},      {"qflttrap", 2},  {"qflag=", 2},     {"qhsflt", 0},      {"qhssngl", 0},
    {"qhot", 0},       {"qigne", 3},      {"qinita", 3},    {"qinl", 3},       {"qieee", 3},       {"qlib", 0},
    {"qmaxm", 0},      {"qmaf", 0},       {"qmkshrobj", 0}, {"qnofold", 0},    {"qnomaf", 0},      {"qnorrm", 0},
    {"qnocompact", 5}, {"qnodfp", 5},     {"qnoxoml", 5},   {"qnoflttrap", 5}, {"qnohsflt", 5},    {"qnohssngl", 5},
    {"qnoigne", 5},    {"qnoinita", 5},   {"qnoinl", 5},    {"qnolib", 5},     {"qnooptdebug", 5}, {"qnopdf", 5},
    {"qnoprint", 5},   {"qnorndsngl", 5}, {"qnostrict", 5}, {"qnospnans", 5},  {"qnosuppress", 5}, {"qnounwind", 5},
    {"qosvar", 0},     {"qoptdebug", 0},  {"qpdf", 0},      {"qphsinfo", 0},   {"qrndsngl", 0},    {"qrrm", 0},
    {"qstrict", 0},    {"qspnans", 0},    {"qsuppress", 0}, {"qshowpdf", 0},   {"qsmp", 0},        {"qtune", 0},
    {"qunwind", 0},
};

// -qsourcetype values and the kinds they give suffix rows 0-5, 6-7, 8, 9 and 10.
struct SourceTypeRow {
    const char* value;
    int kinds[5];
};
// Values are matched exactly and in lower case. With "default", group 1 holds kind 1, so suffix
// rows 6 and 7 both get kind 1; the other values give one kind to the whole range.
constexpr SourceTypeRow kSourceTypes[] = {
    {"c++", {0, 0, 0, 0, 0}},       {"c", {1, 1, 1, 1, 1}},
    {"assembler", {4, 4, 4, 4, 4}}, {"assembler-with-cpp", {3, 3, 3, 3, 3}},
    {"default", {0, 1, 2, 3, 4}},
};

// Accepts any non-empty abbreviation of "auto" in either case: "a", "AU" and "Auto" pass,
// "automatic" fails on length and "arm" fails at its second letter. The length test also keeps the
// index inside the literal.
bool isAutoValue(const std::string& value) {
    if (value.empty() || value.size() > 4) return false;
    for (std::size_t i = 0; i < value.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(value[i])) != "auto"[i]) return false;
    return true;
}

// Rewrites suffixKinds for rows 0 to 10, so it changes how input files are classified by suffix.
// An unknown value draws a warning and leaves the existing kinds as they were.
void applySourceType(DriverOptions& o, const std::string& value) {
    for (const auto& row : kSourceTypes) {
        if (value != row.value) continue;
        for (int r = 0; r <= 10; ++r) {
            // Maps a suffix row to its column in the table: rows 0-5 give 0, 6-7 give 1, 8 gives
            // 2, 9 gives 3 and 10 gives 4.
            int group = r <= 5 ? 0 : r <= 7 ? 1 : r == 8 ? 2 : r == 9 ? 3 : 4;
            o.suffixKinds[r] = row.kinds[group];
        }
        return;
    }
    printMessage(Msg::UnsupportedValue, kWarning, {std::string("qsourcetype")});
}

// An id is four digits, a dash at index 4, then three or four digits: "1234-567" and "1234-5678"
// pass, "123-4567" fails because index 4 holds a digit.
bool validSuppressId(const std::string& id) {
    if (id.size() != 8 && id.size() != 9) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 4) {
            if (id[i] != '-') return false;
        } else if (!std::isdigit(static_cast<unsigned char>(id[i]))) {
            return false;
        }
    }
    return true;
}

// Returns the suboption with invalid ids removed.
std::string handleSuppress(const std::string& t0) {
    // Ten is the length of "qsuppress=". In "1234-567:bad" the first id is registered and kept and
    // "bad" draws a warning, so the result is "qsuppress=1234-567". An empty piece between two
    // colons is also rejected, but a single trailing colon ends the loop without a warning.
    std::string value = t0.substr(10);
    std::string kept;
    std::size_t start = 0;
    while (start < value.size()) {
        std::size_t colon = value.find(':', start);
        std::string id = value.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        start = colon == std::string::npos ? value.size() : colon + 1;
        if (validSuppressId(id)) {
            addSuppressedMessage(id);
            kept += id + ":";
        } else {
            printMessage(Msg::UnsupportedValue, kWarning, {std::string("qsuppress")});
        }
    }
    // Drops the colon left after the last id kept. With no valid id the result is "qsuppress="
    // with an empty list.
    if (!kept.empty()) kept.pop_back();
    return "qsuppress=" + kept;
}

// Parses "qpath=LETTERS:DIR" and gives the directory to each component named by a letter. It
// returns true on errors too, so the suboption is consumed here and is not copied to the
// components.
bool handlePath(DriverOptions& o, const std::string& t0) {
    std::string value = t0.substr(6);
    if (value.empty()) {
        printMessage(Msg::OptionNeedsArgument, kWarning, {std::string("qpath")});
        return true;
    }
    // All letters before the first colon are checked before any prefix is set, so one unknown
    // letter rejects the whole option and leaves no component half configured. A missing colon or
    // an empty letter list is rejected as well.
    auto colon = value.find(':');
    bool bad = colon == std::string::npos || colon == 0;
    for (std::size_t i = 0; !bad && i < colon; ++i)
        if (!slotOfLetter(value[i])) bad = true;
    if (bad) {
        printMessage(Msg::UnsupportedValue, kWarning, {std::string("qpath")});
        return true;
    }
    const std::string dir = directoryPrefix(value.substr(colon + 1));
    for (std::size_t i = 0; i < colon; ++i) {
        slotState(o, *slotOfLetter(value[i])).prefix = dir;
        // The letter 'c' also supplies the C++ front end, but only while that has no prefix, so a
        // directory set for it earlier is kept.
        if (value[i] == 'c' && !slotState(o, Slot::CxxFrontEnd).prefix) slotState(o, Slot::CxxFrontEnd).prefix = dir;
    }
    return true;
}

// Standard include directories; returns true when the suboption was one of them.
bool handleStdinc(DriverOptions& o, const std::string& t0) {
    struct Row {
        const char* name;
        std::string* first;
        std::string* second;
        bool emptyKeeps;
    };
    // The gcc rows write the same directory to the plain and the 64 field. The last column tells
    // whether an empty value leaves the earlier directory in place: it does for the two C rows,
    // while for the two C++ rows it clears the setting.
    const Row rows[] = {
        {"qcpp_stdinc", &o.zrcCppStdinc, nullptr, false},
        {"qc_stdinc", &o.zrcCStdinc, nullptr, true},
        {"qgcc_cpp_stdinc", &o.gccCppStdinc, &o.gccCppStdinc64, false},
        {"qgcc_c_stdinc", &o.gccCStdinc, &o.gccCStdinc64, true},
    };
    for (const auto& row : rows) {
        std::size_t len = std::strlen(row.name);
        if (!t0.starts_with(row.name)) continue;
        // The name must be followed by '='. The bare name, or a longer word that merely begins
        // with it, is reported as malformed and still counts as handled.
        if (t0.size() == len || t0[len] != '=') {
            printMessage(Msg::OptionMalformed, kWarning, {t0});
            return true;
        }
        std::string value = t0.substr(len + 1);
        if (!(value.empty() && row.emptyKeeps)) {
            *row.first = value;
            if (row.second) *row.second = value;
        }
        // The option is recorded in the Scratch slot even when an empty value left the directory
        // unchanged. No other slot receives it, since the true result ends the suboption.
        addComponentArg(o, Slot::Scratch, "-" + t0);
        return true;
    }
    return false;
}

}  // namespace

// Expects the text without its leading dash. Options that do not begin with q are copied only if
// they begin with a lower-case 'w'. Only the first 40 characters are folded and compared, which is
// enough for the prefixes in the table.
bool needsIpaLinkCopy(const std::string& text) {
    const std::size_t n = text.size();
    if (text.empty()) return false;
    if (text[0] != 'q' && text[0] != 'Q') return text[0] == 'w';
    std::string lower = text.substr(0, 40);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Matches "qlist" alone or with a value. The early return keeps "qlistopt" out, which a plain
    // prefix test would let in.
    if (lower.starts_with("qlist")) return lower == "qlist" || (lower.size() > 5 && lower[5] == '=');
    for (const auto& row : kIpaLinkPrefixes)
        if (lower.starts_with(row.prefix) && n > row.minLength) return true;
    return false;
}

namespace {

// One -q suboption on its way through the handler: the text (case-folded by the general path),
// its original length, and the -qoptimize level digit that the general path reads again.
struct QSub {
    // Refers to the caller's options, so what a handler changes lasts beyond this suboption,
    // whereas t0 is a private copy that may be rewritten.
    DriverOptions& options;
    std::string t0;
    // Stays at the length of the text as given, even after handleSuppress has shortened t0.
    std::size_t n;
    int optDigit = 0;
};

// What a special case decides: the suboption is finished, or it goes on.
enum class Next { Done, On };

// Stops "q=..." before the later handlers, which expect a name after the q. A lone "q" passes, as
// there is no second character to test.
Next malformedSuboption(QSub& q) {
    if (q.n <= 1 || q.t0[1] != '=') return Next::On;
    printMessage(Msg::OptionMalformed, kWarning, {q.t0});
    return Next::Done;
}

// Only records the choice and lets the suboption go on to the components. Like the other special
// cases it runs before the name is folded, so it matches lower-case spelling only.
Next assemblerChoice(QSub& q) {
    const std::string& t0 = q.t0;
    if (t0.starts_with("qasm=")) {
        q.options.asmOptionGiven = true;
    } else if (t0.starts_with("qasm_as") && (q.n == 7 || t0[7] == '=')) {
        q.options.asmAsGiven = true;
        // In "qasm_as=/bin/as" the '=' is at index 7 and the path starts at 8. Without a value, or
        // with nothing after the '=', the path becomes empty.
        q.options.asmAsPath = q.n > 8 ? t0.substr(8) : "";
        // While configured options are being handled, the value is also stored separately, so a
        // later command-line value replaces asmAsPath but not this copy.
        if (q.options.configuredOptions) q.options.configuredAsmAs = q.options.asmAsPath;
    }
    return Next::On;
}

Next makeDependencies(QSub& q) {
    if (q.t0.starts_with("qmakedep")) q.options.makeDependencies = true;
    return Next::On;
}

// Both spellings end here, so the components do not see them; the last one given decides.
Next report(QSub& q) {
    if (q.t0 != "qreport" && q.t0 != "qnoreport") return Next::On;
    q.options.reportEnabled = q.t0 == "qreport";
    return Next::Done;
}

// With the check switched on, -qdfp is dropped with a warning unless the configuration file's path
// contains ".dfp.cfg". "qnodfp" does not begin with "qdfp" and passes.
Next dfpWithoutItsConfiguration(QSub& q) {
    if (!q.options.dfpConfigCheck || !q.t0.starts_with("qdfp") ||
        q.options.configFilePath.find(".dfp.cfg") != std::string::npos)
        return Next::On;
    printMessage(Msg::DfpNeedsConfig, kWarning,
                 {std::string("qdfp"), std::string("qdfp"), std::string(".dfp.cfg"),
                  std::string(kDocumentationLocation), std::string("qdfp")});
    return Next::Done;
}

// Silently drops the exact spelling "qbigdata" unless the nordaos variant is active.
Next bigDataOutsideNordaos(QSub& q) { return !q.options.nordaosVariant && q.t0 == "qbigdata" ? Next::Done : Next::On; }

// The pic settings are noted and the option still travels on to the components, whereas "qstdmain"
// is consumed.
Next kazOptions(QSub& q) {
    if (!q.options.kazMode) return Next::On;
    if (q.t0.starts_with("qpic")) q.options.kazPic = 1;
    if (q.t0.starts_with("qnopic")) q.options.kazPic = 0;
    if (q.t0 != "qstdmain") return Next::On;
    q.options.kazStdMain = true;
    return Next::Done;
}

// The raw setting needs the variant and kaz mode together, and is consumed. The qorp settings are
// recorded and then go on to the general path.
Next nordaosOptions(QSub& q) {
    const std::string& t0 = q.t0;
    if (!q.options.nordaosVariant) return Next::On;
    if (q.options.kazMode && (t0 == "qraw" || t0 == "qnoraw")) {
        q.options.rawMode = t0 == "qraw";
        return Next::Done;
    }
    if (q.options.qorpMode) {
        if (t0 == "qxflag=prxfixup") q.options.prxFixup = true;
        if (t0 == "qxflag=noprxfixup") q.options.prxFixup = false;
        if (t0 == "qeh") q.options.noExceptions = false;
        if (t0 == "qnoeh") q.options.noExceptions = true;
    }
    return Next::On;
}

// Decided by the pre-scans before the option loop.
Next autoConfig(QSub& q) { return q.t0 == "qautoconfig" || q.t0 == "qnoautoconfig" ? Next::Done : Next::On; }

// Consumed here, so neither spelling is passed to a component.
Next saveOptions(QSub& q) {
    if (q.t0 != "qsaveopt" && q.t0 != "qnosaveopt") return Next::On;
    q.options.saveOptions = q.t0 == "qsaveopt";
    return Next::Done;
}

// "qopt" followed by any prefix of "imize": level 2, or the digit of "=D".
Next optimiseLevel(QSub& q) {
    const std::string& t0 = q.t0;
    if (!t0.starts_with("qopt")) return Next::On;
    static const std::string word = "optimize";
    // Counts how many letters of "optimize" follow the q. For "qopt=3" i stops at 3, so index 4
    // must be '=' and the length must be 6 for one digit; for "qoptimize=3" i is 8 and the length
    // 11.
    std::size_t i = 0;
    while (i < word.size() && 1 + i < q.n && t0[1 + i] == word[i]) ++i;
    // NOLINTNEXTLINE(bugprone-branch-clone): the same level by two spellings
    if (1 + i == q.n) {
        q.options.optLevel = 2;
    } else if (t0[1 + i] == '=' && q.n == 1 + i + 2) {
        char c = t0[q.n - 1];
        // A character outside 0 to 5 changes neither the level nor optDigit.
        if (c >= '0' && c <= '5') {
            q.optDigit = c - '0';
            q.options.optLevel = q.optDigit;
            if (q.optDigit == 3) enableHotUnlessSet(q.options);
            // Levels 4 and 5 are finished by the action shared with the dash options, so their -q
            // text is not copied. Level 3 goes on, and generalPath later turns optDigit into "-O3"
            // for the interprocedural link.
            if (q.optDigit >= 4) {
                highOptimisationAction(q.options, q.optDigit);
                return Next::Done;
            }
        }
    } else {
        q.options.optLevel = 2;
    }
    return Next::On;
}

// The word "auto" itself is not passed on. applyArchAuto adds a concrete -qarch value for the
// detected machine, or nothing if detection gives none. A value such as "qarch=vdq" goes on to the
// general path.
Next archAuto(QSub& q) {
    if (!q.t0.starts_with("qarch=") || !isAutoValue(q.t0.substr(6))) return Next::On;
    applyArchAuto(q.options);
    return Next::Done;
}

// Works as archAuto does, with the detected -qtune value in place of the word.
Next tuneAuto(QSub& q) {
    if (!q.t0.starts_with("qtune=") || !isAutoValue(q.t0.substr(6))) return Next::On;
    applyTuneAuto(q.options);
    return Next::Done;
}

// An automatic cache value is dropped with nothing put in its place; an explicit one goes on.
Next cacheAuto(QSub& q) { return q.t0.starts_with("qcache=") && isAutoValue(q.t0.substr(7)) ? Next::Done : Next::On; }

// Records the mode and lets the text reach the components. An unknown value leaves the earlier
// mode in force.
Next profile(QSub& q) {
    if (q.t0.starts_with("qprofile=")) {
        std::string v = q.t0.substr(9);
        if (v == "pg")
            q.options.profileMode = 2;
        else if (v == "p")
            q.options.profileMode = 1;
        else if (v == "velmor")
            q.options.profileMode = 3;
    }
    if (q.t0.starts_with("qnoprofile")) q.options.profileMode = 0;
    return Next::On;
}

Next sourceType(QSub& q) {
    const std::string& t0 = q.t0;
    if (!t0.starts_with("qsourcetype")) return Next::On;
    // Checked before anything is recorded, because the plus option and -qsourcetype may not be
    // combined.
    if (q.options.plusGiven) fatalMessage(Msg::PlusWithSourceType, 40, {std::string("qsourcetype")});
    q.options.sourceTypeGiven = true;
    if (t0 == "qsourcetype") {
        printMessage(Msg::OptionNeedsArgument, kWarning, {std::string("qsourcetype")});
        return Next::Done;
    }
    // The bare name has already returned, so index 11 lies inside the text. A longer word without
    // '=' goes on as an ordinary suboption.
    if (t0[11] != '=') return Next::On;
    applySourceType(q.options, t0.substr(12));
    return Next::Done;
}

// The special cases in their order; the first that finishes the suboption ends it.
constexpr Next (*kSpecialCases[])(QSub&) = {
    malformedSuboption,
    assemblerChoice,
    makeDependencies,
    report,
    dfpWithoutItsConfiguration,
    bigDataOutsideNordaos,
    kazOptions,
    nordaosOptions,
    autoConfig,
    saveOptions,
    optimiseLevel,
    archAuto,
    tuneAuto,
    cacheAuto,
    profile,
    sourceType,
};

// The letters of the name (up to the first of "=:+-") in lower case.
void foldName(std::string& t0) {
    // Starts after the leading q and stops at the first separator, so "qPATH=c:/Tools" becomes
    // "qpath=c:/Tools" and the case of the directory is preserved.
    for (std::size_t i = 1; i < t0.size() && !std::strchr("=:+-", t0[i]); ++i)
        if (t0[i] >= 'A' && t0[i] <= 'Z') t0[i] = static_cast<char>(t0[i] - 'A' + 'a');
}

// 1 requests a listing, 2 suppresses printing, 0 neither.
int listingEffectOf(const std::string& t0) {
    for (const auto& lo : kListingOptions)
        if (t0.starts_with(lo.prefix)) return lo.effect;
    return 0;
}

// Suboptions of the general path that only set options; true when the suboption is done.
bool settingsOnly(DriverOptions& o, std::string& t0) {
    // t0 is a reference to the text in QSub, so the pruned id list, not the original one, is what
    // the components receive afterwards.
    if (t0.starts_with("qsuppress=")) t0 = handleSuppress(t0);
    if (t0.starts_with("qnosuppress")) clearSuppressedMessages();
    if (t0.starts_with("qdebug=")) {
        if (t0 == "qdebug=vexolinvokesdis" || t0 == "qdebug=novexolinvokesdis") {
            o.backendRunsDisassembler = t0 == "qdebug=vexolinvokesdis";
            return true;
        }
        // Only sets a flag; the suboption still goes on to debugSettings and the component copies.
        if (t0.find("ipa32") != std::string::npos) o.ipa32Debug = true;
    }
    // These switches and the -qcrt pair control what the driver links, so they end here without
    // being copied.
    if (t0 == "qlib" || t0 == "qnolib") {
        o.linkDefaultLibs = t0 == "qlib";
        return true;
    }
    if (t0 == "qcrt" || t0 == "qnocrt") {
        o.linkStartupFiles = t0 == "qcrt";
        return true;
    }
    if (t0.starts_with("qpath=")) return handlePath(o, t0);
    return handleStdinc(o, t0);
}

// Requires a text that begins with "qdebug=", whose length is the 7 skipped below.
void debugSettings(DriverOptions& o, const std::string& t0, const std::string& dash) {
    std::string v = t0.substr(7);
    if (v.starts_with("checkilcode")) {
        o.checkerEnabled = true;
        // "checkilcode" has 11 letters, so "checkilcode=cmd" has its '=' at index 11 and yields
        // "cmd". Without a value the checker is enabled and the default choice and command stay as
        // they were.
        if (v.size() > 11 && v[11] == '=') {
            o.checkerDefault = false;
            o.checkerCommand = v.substr(12);
        }
    }
    if (v == "trtrace") o.registryTrace = true;
    if (v == "trcrcmp") o.registryRecompileAtCompile = true;
    if (v == "trlrcmp") o.registryRecompileAtCompile = false;
    addComponentArg(o, Slot::IpaCompile, dash);
    addComponentArg(o, Slot::IpaLink, dash);
}

// Where a suboption goes after its own handling: the copy to the components and the tail, the
// tail only, or nowhere.
enum class Then { Common, Tail, Done };

// Undoes an earlier -qnoipa and marks the choice as explicit, which noOptimisation respects later.
// Going straight to the tail keeps the option away from the front end and back end slots.
Then interprocedural(DriverOptions& o, const std::string& t0, const std::string& dash) {
    o.ipaEnabled = o.ipaChosen = true;
    o.noIpaGiven = 0;
    if (o.kvtMode || o.qorpMode || o.kazMode || o.kazConfigMode || o.qorpConfigMode) {
        if (t0.starts_with("qipa=overlay")) o.overlayEnabled = true;
        if (t0 == "qipa=nooverlay") o.overlayEnabled = false;
    }
    addComponentArg(o, Slot::IpaCompile, dash);
    addComponentArg(o, Slot::IpaLink, dash);
    return Then::Tail;
}

// The reverse of interprocedural: it also marks the choice as explicit, so the last of -qipa and
// -qnoipa decides.
Then noInterprocedural(DriverOptions& o) {
    o.ipaEnabled = false;
    o.ipaChosen = true;
    o.noIpaGiven = 1;
    addComponentArg(o, Slot::IpaCompile, "-qnoipa");
    addComponentArg(o, Slot::IpaLink, "-qnoipa");
    // Covers -qpdf followed by -qnoipa by adding a level 0 request after the -qnoipa. The opposite
    // order is covered in tail, which finds ipaEnabled already false.
    if (o.pdfGiven && !o.pdf2Given) {
        addComponentArg(o, Slot::IpaCompile, "-qipa=level=0");
        addComponentArg(o, Slot::IpaLink, "-qipa=level=0");
    }
    return Then::Tail;
}

Then parallel(DriverOptions& o, const std::string& t0, const std::string& dash) {
    o.smpEnabled = t0 != "qnosmp";
    o.smpChosen = true;
    // Looks from index 4, just past "qsmp", so it finds "noopt" in "qsmp=noopt". The flag is not
    // cleared by a later -qsmp.
    if (o.smpEnabled && t0.find("noopt", 4) != std::string::npos) o.smpNoopt = true;
    addComponentArg(o, Slot::FrontEnd, dash);
    addComponentArg(o, Slot::IpaCompile, dash);
    // The link step is told about parallel code in kvt mode only.
    if (o.kvtMode) addComponentArg(o, Slot::IpaLink, dash);
    return Then::Tail;
}

// Records both the setting and that it was asked for; noOptimisation reads hotChosen so as not to
// undo an explicit -qhot.
Then highOrder(DriverOptions& o, const std::string& t0, const std::string& dash) {
    o.hotEnabled = t0 != "qnohot";
    o.hotChosen = true;
    addComponentArg(o, Slot::FrontEnd, dash);
    addComponentArg(o, Slot::IpaCompile, dash);
    return Then::Tail;
}

Then noOptimisation(DriverOptions& o) {
    // The interprocedural setting stands in kvt mode, after -qipa or -qnoipa, and with -qhot asked for.
    if (!o.kvtMode && !o.ipaChosen && !(o.hotChosen && o.hotEnabled)) o.ipaEnabled = false;
    o.inlineMode = 0;
    o.optLevel = 0;
    // Turns off only what was not asked for: after "-qhot -qnoopt" hotEnabled stays true, while
    // without an explicit choice it becomes false.
    if (!o.hotChosen) o.hotEnabled = false;
    return Then::Common;
}

Then optimiseInlining(DriverOptions& o, const std::string& t0) {
    static const std::string word = "qoptimize";
    // The test runs in this direction to accept abbreviations: "qopt" and "qoptim" are beginnings
    // of the word and give mode 2. "qopt=0" gives 0, "qopt=3" gives 2 and "qopt=1" leaves the mode
    // alone.
    if (word.starts_with(t0))
        o.inlineMode = 2;  // NOLINT(bugprone-branch-clone): the same mode by two spellings
    else if (t0.ends_with("=0"))
        o.inlineMode = 0;
    else if (t0.ends_with("=2") || t0.ends_with("=3"))
        o.inlineMode = 2;
    return Then::Common;
}

// The branches only adjust driver state, and the option is still copied to the components.
// -qtempinc drops an earlier registry file, and the bare -qtemplateregistry drops an earlier
// tempinc directory, so the later of these two takes effect.
Then templates(DriverOptions& o, const std::string& t0) {
    if (t0 == "qnotempinc") {
        o.tempincDir.reset();
    } else if (t0 == "qtempinc" || t0.starts_with("qtempinc=")) {
        o.tempincDir = t0 == "qtempinc" ? std::string("tempinc") : t0.substr(9);
        o.templateRegistryFile.reset();
        o.templateInstantiation = true;
    } else if (t0 == "qnotemplateregistry") {
        o.templateRegistryFile.reset();
    } else if (t0 == "qnotemplaterecompile") {
        o.templateRecompile = false;
    } else if (t0 == "qtemplateregistry") {
        o.templateRegistryFile = "templateregistry";
        o.tempincDir.reset();
        o.templateInstantiation = true;
    } else if (t0.starts_with("qtemplateregistry=")) {
        o.templateRegistryFile = t0.substr(18);
        o.templateInstantiation = true;
    } else if (t0.starts_with("qtmplinst")) {
        // The bare name and "=auto" switch instantiation on; any other value switches it off.
        o.templateInstantiation = t0 == "qtmplinst" || t0 == "qtmplinst=auto";
    }
    return Then::Common;
}

// Guards the call to templates and must accept each spelling handled there; a branch added there
// without a matching test here would not be reached.
bool isTemplateOption(const std::string& t0) {
    return t0 == "qnotempinc" || t0 == "qtempinc" || t0.starts_with("qtempinc=") || t0 == "qnotemplateregistry" ||
           t0 == "qnotemplaterecompile" || t0 == "qtemplateregistry" || t0.starts_with("qtemplateregistry=") ||
           t0.starts_with("qtmplinst");
}

// The caller admits exactly four spellings, so the else branch sees only the libgcc pair:
// "qstaticlink=libgcc" gives false and "qnostaticlink=libgcc" true.
Then linkChoices(DriverOptions& o, const std::string& t0) {
    if (t0 == "qstaticlink" || t0 == "qnostaticlink")
        o.staticLink = t0 == "qstaticlink";
    else
        o.sharedLibgcc = t0 == "qnostaticlink=libgcc";
    return Then::Done;
}

// The state a suboption of the general path sets, and where it goes next.
Then generalSettings(DriverOptions& o, const std::string& t0, const std::string& dash, std::size_t n) {
    // The first match decides, so the order of these tests matters where prefixes overlap. Each
    // branch also picks the route: Common for the component copies and the tail, Tail to skip the
    // copies, Done for neither.
    if (t0.starts_with("qipa")) return interprocedural(o, t0, dash);
    // In kvt mode with parallel code enabled, -qnoipa leaves the interprocedural state unchanged
    // and is merely copied as an ordinary suboption.
    if (t0 == "qnoipa" && !(o.kvtMode && o.smpEnabled)) return noInterprocedural(o);
    if (t0.starts_with("qsmp") || t0 == "qnosmp") return parallel(o, t0, dash);
    if (t0.starts_with("qhot") || t0 == "qnohot") return highOrder(o, t0, dash);
    if (t0 == "qigninl") {
        o.ignoreInlinePragmas = true;
        addComponentArg(o, Slot::IpaLink, dash);
        return Then::Common;
    }
    // The longer prefix is "qnoopti", not "qnoopt", so that "qnooptdebug" is not taken as a
    // request to stop optimising.
    if (t0 == "qnoopt" || t0.starts_with("qnoopti")) return noOptimisation(o);
    // Inline mode 1 is left untouched by -qopt; the option then falls through to the ordinary
    // copies.
    if (t0.starts_with("qopt") && o.inlineMode != 1) return optimiseInlining(o, t0);
    if (t0 == "qkeeptmp" || t0 == "qnokeeptmp") {
        o.keepTemps = t0 == "qkeeptmp";
        return Then::Done;
    }
    if (isTemplateOption(t0)) return templates(o, t0);
    // In the nordaos variant or kaz mode this is an ordinary suboption for the components.
    // Elsewhere the driver acts on it, and a value draws a warning but still produces a shared
    // object.
    if (t0.starts_with("qmkshrobj") && !o.nordaosVariant && !o.kazMode) {
        o.sharedObject = true;
        sharedObjectAction(o);
        if (t0.starts_with("qmkshrobj=")) printMessage(Msg::UnsupportedValue, kWarning, {std::string("qmkshrobj")});
        return Then::Done;
    }
    if (t0 == "qstaticlink" || t0 == "qnostaticlink" || t0 == "qstaticlink=libgcc" || t0 == "qnostaticlink=libgcc")
        return linkChoices(o, t0);
    // Accepts abbreviations from "qsyntax" (7 letters) up to the full word (11). A shorter form
    // such as "qsyn" is copied but does not set the flag.
    if (n >= 7 && n <= 11 && std::string_view("qsyntaxonly").starts_with(t0)) o.syntaxOnly = true;
    return Then::Common;
}

// The copy to the components; false when -qversion or -qnoversion ended the suboption.
bool copyToComponents(DriverOptions& o, const std::string& t0, const std::string& dash, bool addressOption) {
    // -q32 and -q64 are left out here and below because generalPath has already given them to the
    // front end and the interprocedural link. The copies made here precede the version tests, so
    // -qversion reaches these two slots but not the front end.
    if (!addressOption) {
        addComponentArg(o, Slot::BackEnd, dash);
        addComponentArg(o, Slot::AsOptions, dash);
    }
    if (t0.starts_with("qversion")) {
        o.showVersion = true;
        if (t0 == "qversion") return false;
        if (t0 == "qversion=verbose") {
            o.verboseVersion = true;
            return false;
        }
        if (t0.starts_with("qversion=")) {
            printMessage(Msg::UnsupportedValue, kWarning, {std::string("qversion")});
            return false;
        }
    }
    if (t0.starts_with("qnoversion")) {
        o.showVersion = false;
        return false;
    }
    if (t0 == "qyql") o.yqlTarget = true;
    if (!addressOption) {
        addComponentArg(o, Slot::FrontEnd, dash);
        addComponentArg(o, Slot::IpaCompile, dash);
        // "qxflag=" is tested separately because the prefix table has no entry for it.
        if (needsIpaLinkCopy(t0) || t0.starts_with("qxflag=")) addComponentArg(o, Slot::IpaLink, dash);
    }
    return true;
}

void tail(DriverOptions& o, const std::string& t0, int listingEffect) {
    // Runs after the interprocedural state has been updated. With that step disabled, profile
    // feedback still needs both interprocedural components, so they are given level 0. A '2' right
    // after "qpdf" marks the second form, as in "qpdf2".
    if (t0.starts_with("qpdf")) {
        o.pdfGiven = 1;
        if (t0.size() > 4 && t0[4] == '2') o.pdf2Given = 1;
        if (!o.ipaEnabled) {
            addComponentArg(o, Slot::IpaCompile, "-qipa=level=0");
            addComponentArg(o, Slot::IpaLink, "-qipa=level=0");
        }
    }
    // -qnoprint also cancels an earlier request, so "-qsource -qnoprint" leaves both at 0. In the
    // order "-qnoprint -qsource" the request returns to 1 while printListing stays 0.
    if (listingEffect == 2) {
        o.printListing = 0;
        o.listingRequested = 0;
    } else if (listingEffect == 1) {
        o.listingRequested = 1;
    }
}

// Every suboption that no special case finished: state, then its copies to the components.
void generalPath(QSub& q) {
    DriverOptions& o = q.options;
    std::string& t0 = q.t0;
    // Must come first, since the comparisons below expect a lower-case name. Values keep their
    // case, as they may be paths.
    foldName(t0);
    const int listingEffect = listingEffectOf(t0);
    if (settingsOnly(o, t0)) return;
    // foldName stops at '=', so the value of -qarch is folded separately: "qarch=DORVEX" becomes
    // "qarch=dorvex" before it is compared and copied.
    if (t0.starts_with("qarch=")) {
        for (std::size_t i = 6; i < t0.size(); ++i)
            if (t0[i] >= 'A' && t0[i] <= 'Z') t0[i] = static_cast<char>(t0[i] - 'A' + 'a');
        if (t0 == "qarch=dorvex") {
            addComponentArg(o, Slot::Disassembler, "-m");
            addComponentArg(o, Slot::Disassembler, "dorvex");
        }
    }
    // Built only after settingsOnly and the -qarch folding, so the components receive the
    // rewritten text.
    const std::string dash = "-" + t0;
    const bool addressOption = t0 == "q32" || t0 == "q64";
    if (addressOption) {
        o.addressMode = t0 == "q64" ? kMode64 : kMode32;
        addComponentArg(o, Slot::FrontEnd, dash);
        addComponentArg(o, Slot::IpaLink, dash);
    }
    if (t0.starts_with("qdebug=")) debugSettings(o, t0, dash);
    if (t0.starts_with("qopt")) {
        // The link step takes the level as -O2 or -O3, not in its -q spelling, which
        // needsIpaLinkCopy does not select. optDigit is 0 for a bare -qoptimize, so nothing is
        // added then.
        if (q.optDigit == 2) addComponentArg(o, Slot::IpaLink, "-O2");
        if (q.optDigit == 3) addComponentArg(o, Slot::IpaLink, "-O3");
    }
    const Then then = generalSettings(o, t0, dash, q.n);
    if (then == Then::Done) return;
    if (then == Then::Common && !copyToComponents(o, t0, dash, addressOption)) return;
    tail(o, t0, listingEffect);
}

}  // namespace

// Takes the suboption without its dash and works on a copy. Special cases may record something and
// still return On, so several can act on one suboption before generalPath folds its name and
// distributes it. A handler that returns Done prevents all later ones, which makes the order of
// the table significant.
void handleQSuboption(DriverOptions& options, const std::string& original) {
    QSub q{options, original, original.size()};
    for (auto special : kSpecialCases)
        if (special(q) == Next::Done) return;
    generalPath(q);
}

}  // namespace zrc
