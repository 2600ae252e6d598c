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

constexpr const char* kDocumentationLocation = "/opt/velmorcmp/zrc/kvt/0.9/doc";

// Listing suboptions: 1 requests a listing, 2 suppresses printing.
struct ListingOption {
    const char* prefix;
    int effect;
};
constexpr ListingOption kListingOptions[] = {
    {"qsource", 1}, {"qxref", 1}, {"qattr", 1}, {"qlistopt", 1}, {"qlist", 1}, {"qstat", 1}, {"qnoprint", 2},
};

// Prefixes of suboptions the interprocedural link step must also see; minLength: only when n > it.
struct IpaLinkPrefix {
    const char* prefix;
    std::size_t minLength;
};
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
constexpr SourceTypeRow kSourceTypes[] = {
    {"c++", {0, 0, 0, 0, 0}},       {"c", {1, 1, 1, 1, 1}},
    {"assembler", {4, 4, 4, 4, 4}}, {"assembler-with-cpp", {3, 3, 3, 3, 3}},
    {"default", {0, 1, 2, 3, 4}},
};

bool isAutoValue(const std::string& value) {
    if (value.empty() || value.size() > 4) return false;
    for (std::size_t i = 0; i < value.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(value[i])) != "auto"[i]) return false;
    return true;
}

void applySourceType(const std::string& value) {
    for (const auto& row : kSourceTypes) {
        if (value != row.value) continue;
        for (int r = 0; r <= 10; ++r) {
            int group = r <= 5 ? 0 : r <= 7 ? 1 : r == 8 ? 2 : r == 9 ? 3 : 4;
            setSuffixKind(r, row.kinds[group]);
        }
        return;
    }
    printMessage(Msg::UnsupportedValue, kWarning, {std::string("qsourcetype")});
}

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
    if (!kept.empty()) kept.pop_back();
    return "qsuppress=" + kept;
}

bool handlePath(const std::string& t0) {
    std::string value = t0.substr(6);
    if (value.empty()) {
        printMessage(Msg::OptionNeedsArgument, kWarning, {std::string("qpath")});
        return true;
    }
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
        slotState(*slotOfLetter(value[i])).prefix = dir;
        if (value[i] == 'c' && !slotState(Slot::CxxFrontEnd).prefix) slotState(Slot::CxxFrontEnd).prefix = dir;
    }
    return true;
}

// Standard include directories; returns true when the suboption was one of them.
bool handleStdinc(const std::string& t0) {
    struct Row {
        const char* name;
        std::string* first;
        std::string* second;
        bool emptyKeeps;
    };
    const Row rows[] = {
        {"qcpp_stdinc", &g.zrcCppStdinc, nullptr, false},
        {"qc_stdinc", &g.zrcCStdinc, nullptr, true},
        {"qgcc_cpp_stdinc", &g.gccCppStdinc, &g.gccCppStdinc64, false},
        {"qgcc_c_stdinc", &g.gccCStdinc, &g.gccCStdinc64, true},
    };
    for (const auto& row : rows) {
        std::size_t len = std::strlen(row.name);
        if (!t0.starts_with(row.name)) continue;
        if (t0.size() == len || t0[len] != '=') {
            printMessage(Msg::OptionMalformed, kWarning, {t0});
            return true;
        }
        std::string value = t0.substr(len + 1);
        if (!(value.empty() && row.emptyKeeps)) {
            *row.first = value;
            if (row.second) *row.second = value;
        }
        addComponentArg(Slot::Scratch, "-" + t0);
        return true;
    }
    return false;
}

}  // namespace

bool needsIpaLinkCopy(const std::string& text) {
    const std::size_t n = text.size();
    if (text.empty()) return false;
    if (text[0] != 'q' && text[0] != 'Q') return text[0] == 'w';
    std::string lower = text.substr(0, 40);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.starts_with("qlist")) return lower == "qlist" || (lower.size() > 5 && lower[5] == '=');
    for (const auto& row : kIpaLinkPrefixes)
        if (lower.starts_with(row.prefix) && n > row.minLength) return true;
    return false;
}

void handleQSuboption(const std::string& original) {
    std::string t0 = original;
    const std::size_t n = t0.size();
    // Special cases, in their order.
    if (n > 1 && t0[1] == '=') {
        printMessage(Msg::OptionMalformed, kWarning, {t0});
        return;
    }
    if (t0.starts_with("qasm=")) {
        g.asmOptionGiven = true;
    } else if (t0.starts_with("qasm_as") && (n == 7 || t0[7] == '=')) {
        g.asmAsGiven = true;
        g.asmAsPath = n > 8 ? t0.substr(8) : "";
        if (g.configuredOptions) g.configuredAsmAs = g.asmAsPath;
    }
    if (t0.starts_with("qmakedep")) g.makeDependencies = true;
    if (t0 == "qreport" || t0 == "qnoreport") {
        g.reportEnabled = t0 == "qreport";
        return;
    }
    if (g.dfpConfigCheck && t0.starts_with("qdfp") && g.configFilePath.find(".dfp.cfg") == std::string::npos) {
        printMessage(Msg::DfpNeedsConfig, kWarning,
                     {std::string("qdfp"), std::string("qdfp"), std::string(".dfp.cfg"),
                      std::string(kDocumentationLocation), std::string("qdfp")});
        return;
    }
    if (!g.nordaosVariant && t0 == "qbigdata") return;
    if (g.kazMode) {
        if (t0.starts_with("qpic")) g.kazPic = 1;
        if (t0.starts_with("qnopic")) g.kazPic = 0;
        if (t0 == "qstdmain") {
            g.kazStdMain = true;
            return;
        }
    }
    if (g.nordaosVariant) {
        if (g.kazMode && (t0 == "qraw" || t0 == "qnoraw")) {
            g.rawMode = t0 == "qraw";
            return;
        }
        if (g.qorpMode) {
            if (t0 == "qxflag=prxfixup") g.prxFixup = true;
            if (t0 == "qxflag=noprxfixup") g.prxFixup = false;
            if (t0 == "qeh") g.noExceptions = false;
            if (t0 == "qnoeh") g.noExceptions = true;
        }
    }
    if (t0 == "qautoconfig" || t0 == "qnoautoconfig") return;
    if (t0 == "qsaveopt" || t0 == "qnosaveopt") {
        g.saveOptions = t0 == "qsaveopt";
        return;
    }
    int d = 0;
    if (t0.starts_with("qopt")) {
        static const std::string word = "optimize";
        std::size_t i = 0;
        while (i < word.size() && 1 + i < n && t0[1 + i] == word[i]) ++i;
        if (1 + i == n) {
            g.optLevel = 2;
        } else if (t0[1 + i] == '=' && n == 1 + i + 2) {
            char c = t0[n - 1];
            if (c >= '0' && c <= '5') {
                d = c - '0';
                g.optLevel = d;
                if (d == 3) enableHotUnlessSet();
                if (d >= 4) {
                    highOptimisationAction(d);
                    return;
                }
            }
        } else {
            g.optLevel = 2;
        }
    }
    if (t0.starts_with("qarch=") && isAutoValue(t0.substr(6))) {
        applyArchAuto();
        return;
    }
    if (t0.starts_with("qtune=") && isAutoValue(t0.substr(6))) {
        applyTuneAuto();
        return;
    }
    if (t0.starts_with("qcache=") && isAutoValue(t0.substr(7))) return;
    if (t0.starts_with("qprofile=")) {
        std::string v = t0.substr(9);
        if (v == "pg")
            g.profileMode = 2;
        else if (v == "p")
            g.profileMode = 1;
        else if (v == "velmor")
            g.profileMode = 3;
    }
    if (t0.starts_with("qnoprofile")) g.profileMode = 0;
    if (t0.starts_with("qsourcetype")) {
        if (g.plusGiven) fatalMessage(Msg::PlusWithSourceType, 40, {std::string("qsourcetype")});
        g.sourceTypeGiven = true;
        if (t0 == "qsourcetype") {
            printMessage(Msg::OptionNeedsArgument, kWarning, {std::string("qsourcetype")});
            return;
        }
        if (t0[11] == '=') {
            applySourceType(t0.substr(12));
            return;
        }
    }

    // General path.
    for (std::size_t i = 1; i < t0.size() && !std::strchr("=:+-", t0[i]); ++i)
        if (t0[i] >= 'A' && t0[i] <= 'Z') t0[i] = static_cast<char>(t0[i] - 'A' + 'a');
    int listingEffect = 0;
    for (const auto& lo : kListingOptions)
        if (t0.starts_with(lo.prefix)) {
            listingEffect = lo.effect;
            break;
        }
    if (t0.starts_with("qsuppress=")) t0 = handleSuppress(t0);
    if (t0.starts_with("qnosuppress")) clearSuppressedMessages();
    if (t0.starts_with("qdebug=")) {
        if (t0 == "qdebug=vexolinvokesdis" || t0 == "qdebug=novexolinvokesdis") {
            g.backendRunsDisassembler = t0 == "qdebug=vexolinvokesdis";
            return;
        }
        if (t0.find("ipa32") != std::string::npos) g.ipa32Debug = true;
    }
    if (t0 == "qlib" || t0 == "qnolib") {
        g.linkDefaultLibs = t0 == "qlib";
        return;
    }
    if (t0 == "qcrt" || t0 == "qnocrt") {
        g.linkStartupFiles = t0 == "qcrt";
        return;
    }
    if (t0.starts_with("qpath=")) {
        handlePath(t0);
        return;
    }
    if (handleStdinc(t0)) return;
    if (t0.starts_with("qarch=")) {
        for (std::size_t i = 6; i < t0.size(); ++i)
            if (t0[i] >= 'A' && t0[i] <= 'Z') t0[i] = static_cast<char>(t0[i] - 'A' + 'a');
        if (t0 == "qarch=dorvex") {
            addComponentArg(Slot::Disassembler, "-m");
            addComponentArg(Slot::Disassembler, "dorvex");
        }
    }
    const std::string dash = "-" + t0;
    const bool addressOption = t0 == "q32" || t0 == "q64";
    if (addressOption) {
        g.addressMode = t0 == "q64" ? kMode64 : kMode32;
        addComponentArg(Slot::FrontEnd, dash);
        addComponentArg(Slot::IpaLink, dash);
    }
    if (t0.starts_with("qdebug=")) {
        std::string v = t0.substr(7);
        if (v.starts_with("checkilcode")) {
            g.checkerEnabled = true;
            if (v.size() > 11 && v[11] == '=') {
                g.checkerDefault = false;
                g.checkerCommand = v.substr(12);
            }
        }
        if (v == "trtrace") g.registryTrace = true;
        if (v == "trcrcmp") g.registryRecompileAtCompile = true;
        if (v == "trlrcmp") g.registryRecompileAtCompile = false;
        addComponentArg(Slot::IpaCompile, dash);
        addComponentArg(Slot::IpaLink, dash);
    }
    if (t0.starts_with("qopt")) {
        if (d == 2) addComponentArg(Slot::IpaLink, "-O2");
        if (d == 3) addComponentArg(Slot::IpaLink, "-O3");
    }

    enum class Then { Tail, Common, Done };
    Then then = Then::Common;
    if (t0.starts_with("qipa")) {
        g.ipaEnabled = g.ipaChosen = true;
        g.noIpaGiven = 0;
        if (g.kvtMode || g.qorpMode || g.kazMode || g.kazConfigMode || g.qorpConfigMode) {
            if (t0.starts_with("qipa=overlay")) g.overlayEnabled = true;
            if (t0 == "qipa=nooverlay") g.overlayEnabled = false;
        }
        addComponentArg(Slot::IpaCompile, dash);
        addComponentArg(Slot::IpaLink, dash);
        then = Then::Tail;
    } else if (t0 == "qnoipa" && !(g.kvtMode && g.smpEnabled)) {
        g.ipaEnabled = false;
        g.ipaChosen = true;
        g.noIpaGiven = 1;
        addComponentArg(Slot::IpaCompile, "-qnoipa");
        addComponentArg(Slot::IpaLink, "-qnoipa");
        if (g.pdfGiven && !g.pdf2Given) {
            addComponentArg(Slot::IpaCompile, "-qipa=level=0");
            addComponentArg(Slot::IpaLink, "-qipa=level=0");
        }
        then = Then::Tail;
    } else if (t0.starts_with("qsmp") || t0 == "qnosmp") {
        g.smpEnabled = t0 != "qnosmp";
        g.smpChosen = true;
        if (g.smpEnabled && t0.find("noopt", 4) != std::string::npos) g.smpNoopt = true;
        addComponentArg(Slot::FrontEnd, dash);
        addComponentArg(Slot::IpaCompile, dash);
        if (g.kvtMode) addComponentArg(Slot::IpaLink, dash);
        then = Then::Tail;
    } else if (t0.starts_with("qhot") || t0 == "qnohot") {
        g.hotEnabled = t0 != "qnohot";
        g.hotChosen = true;
        addComponentArg(Slot::FrontEnd, dash);
        addComponentArg(Slot::IpaCompile, dash);
        then = Then::Tail;
    } else if (t0 == "qigninl") {
        g.ignoreInlinePragmas = true;
        addComponentArg(Slot::IpaLink, dash);
    } else if (t0 == "qnoopt" || t0.starts_with("qnoopti")) {
        // The interprocedural setting stands in kvt mode, after -qipa or -qnoipa, and with -qhot asked for.
        if (!g.kvtMode && !g.ipaChosen && !(g.hotChosen && g.hotEnabled)) g.ipaEnabled = false;
        g.inlineMode = 0;
        g.optLevel = 0;
        if (!g.hotChosen) g.hotEnabled = false;
    } else if (t0.starts_with("qopt") && g.inlineMode != 1) {
        static const std::string word = "qoptimize";
        if (word.starts_with(t0))
            g.inlineMode = 2;
        else if (t0.ends_with("=0"))
            g.inlineMode = 0;
        else if (t0.ends_with("=2") || t0.ends_with("=3"))
            g.inlineMode = 2;
    } else if (t0 == "qkeeptmp" || t0 == "qnokeeptmp") {
        g.keepTemps = t0 == "qkeeptmp";
        then = Then::Done;
    } else if (t0 == "qnotempinc") {
        g.tempincDir.reset();
    } else if (t0 == "qtempinc" || t0.starts_with("qtempinc=")) {
        g.tempincDir = t0 == "qtempinc" ? std::string("tempinc") : t0.substr(9);
        g.templateRegistryFile.reset();
        g.templateInstantiation = true;
    } else if (t0 == "qnotemplateregistry") {
        g.templateRegistryFile.reset();
    } else if (t0 == "qnotemplaterecompile") {
        g.templateRecompile = false;
    } else if (t0 == "qtemplateregistry") {
        g.templateRegistryFile = "templateregistry";
        g.tempincDir.reset();
        g.templateInstantiation = true;
    } else if (t0.starts_with("qtemplateregistry=")) {
        g.templateRegistryFile = t0.substr(18);
        g.templateInstantiation = true;
    } else if (t0.starts_with("qtmplinst")) {
        g.templateInstantiation = t0 == "qtmplinst" || t0 == "qtmplinst=auto";
    } else if (t0.starts_with("qmkshrobj") && !g.nordaosVariant && !g.kazMode) {
        g.sharedObject = true;
        sharedObjectAction();
        if (t0.starts_with("qmkshrobj=")) printMessage(Msg::UnsupportedValue, kWarning, {std::string("qmkshrobj")});
        then = Then::Done;
    } else if (t0 == "qstaticlink" || t0 == "qnostaticlink") {
        g.staticLink = t0 == "qstaticlink";
        then = Then::Done;
    } else if (t0 == "qstaticlink=libgcc" || t0 == "qnostaticlink=libgcc") {
        g.sharedLibgcc = t0 == "qnostaticlink=libgcc";
        then = Then::Done;
    } else if (n >= 7 && n <= 11 && std::string_view("qsyntaxonly").starts_with(t0)) {
        g.syntaxOnly = true;
    }
    if (then == Then::Done) return;

    if (then == Then::Common) {
        if (!addressOption) {
            addComponentArg(Slot::BackEnd, dash);
            addComponentArg(Slot::AsOptions, dash);
        }
        if (t0.starts_with("qversion")) {
            g.showVersion = true;
            if (t0 == "qversion") return;
            if (t0 == "qversion=verbose") {
                g.verboseVersion = true;
                return;
            }
            if (t0.starts_with("qversion=")) {
                printMessage(Msg::UnsupportedValue, kWarning, {std::string("qversion")});
                return;
            }
        }
        if (t0.starts_with("qnoversion")) {
            g.showVersion = false;
            return;
        }
        if (t0 == "qyql") g.yqlTarget = true;
        if (!addressOption) {
            addComponentArg(Slot::FrontEnd, dash);
            addComponentArg(Slot::IpaCompile, dash);
            if (needsIpaLinkCopy(t0) || t0.starts_with("qxflag=")) addComponentArg(Slot::IpaLink, dash);
        }
    }
    // Tail.
    if (t0.starts_with("qpdf")) {
        g.pdfGiven = 1;
        if (t0.size() > 4 && t0[4] == '2') g.pdf2Given = 1;
        if (!g.ipaEnabled) {
            addComponentArg(Slot::IpaCompile, "-qipa=level=0");
            addComponentArg(Slot::IpaLink, "-qipa=level=0");
        }
    }
    if (listingEffect == 2) {
        g.printListing = 0;
        g.listingRequested = 0;
    } else if (listingEffect == 1) {
        g.listingRequested = 1;
    }
}

}  // namespace zrc
