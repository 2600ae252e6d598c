// The driver's main road, step by step: invocation name and personality, configuration,
// options, help and -qversion, the compile loops, the link and the exit status.
#include "main_road.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assembly.h"
#include "attributes.h"
#include "compile_pipeline.h"
#include "component_env.h"
#include "component_run.h"
#include "config_file.h"
#include "driver_state.h"
#include "link_step.h"
#include "messages.h"
#include "option_table.h"
#include "templates.h"
#include "temp_files.h"
#include "word_lists.h"

namespace zrc {
namespace {

constexpr const char* kPersonalityPrefixes[] = {"trovs_", "yq", "qorp", "kaz", "ndz"};

// A closed descriptor 0, 1 or 2 is occupied by /dev/null so that no file created later takes it.
void protectStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::lseek(fd, 0, SEEK_CUR) != -1 || errno != EBADF) continue;
        int opened = ::open("/dev/null", O_WRONLY);
        if (opened > 2) ::close(opened);
    }
}

void scanSaveOpt(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-qsaveopt") == 0) g.saveOptions = 1;
        if (std::strcmp(argv[i], "-qnosaveopt") == 0) g.saveOptions = 0;
    }
}

std::string personalityName(const std::string& stanza) {
    for (const char* prefix : kPersonalityPrefixes)
        if (stanza.starts_with(prefix)) return stanza.substr(std::strlen(prefix));
    return stanza;
}

void choosePersonality(const std::string& name) {
    bool matched = true;
    if (name.starts_with("zrC") || name.starts_with("zrc++") || name.starts_with("zrupc")) {
        g.personality = Personality::Cxx;
    } else if (name == "c89" || name == "ic89" || name == "c99") {
        g.personality = (g.qorpMode || g.kazMode) ? Personality::C : Personality::Posix;
    } else if (name.starts_with("zrc") || name.starts_with("cc") || name.starts_with("izrc") ||
               name.starts_with("icc") || name.starts_with("c89") || name.starts_with("c99")) {
        g.personality = Personality::C;
    } else {
        matched = false;
    }
    if (matched && name.starts_with("c99")) {
        g.c99Personality = true;
        if (g.kazMode) g.sharedLibgcc = false;
        return;
    }
    if (name == "kazzrc") {
        g.kazMode = true;
        g.sharedLibgcc = false;
    }
    if (name == "qorpzrc" || name == "qozrc") g.qorpMode = true;
    if (g.kazMode) g.sharedLibgcc = false;
}

void preScanConfiguredOptions() {
    const auto& options = attribute("options");
    if (!options) return;
    std::vector<std::string> pieces = splitConfiguredList(*options);
    std::vector<const char*> words;
    for (const auto& p : pieces) words.push_back(p.c_str());
    scanAutoConfig(static_cast<int>(words.size()), words.data());
}

bool readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

std::string messagesLocale() {
    const char* locale = std::setlocale(LC_MESSAGES, nullptr);
    return locale ? locale : "";
}

// The help text to show, or empty when none is found. `redirect` tells that standard output
// must become a copy of standard error.
std::string findHelpFile(const std::string& helpName, const std::string& inMsgDir, bool& redirect) {
    std::string locale = messagesLocale();
    redirect = false;
    if ((locale == "C" || locale == "C@lft") && readable(inMsgDir)) {
        redirect = true;
        return inMsgDir;
    }
    if (const char* nlspath = std::getenv("NLSPATH")) {
        redirect = true;
        for (const std::string& element : splitFields(nlspath, ':')) {
            std::string candidate;
            auto l = element.find("%L");
            auto n = element.find("%N");
            if (l != std::string::npos) {
                if (locale.empty()) continue;
                candidate = element.substr(0, l) + locale + "/" + helpName;
            } else if (n != std::string::npos) {
                candidate = element.substr(0, n) + helpName;
            } else if (element.find('%') != std::string::npos) {
                continue;
            } else {
                candidate = element + "/" + helpName;
            }
            if (readable(candidate)) return candidate;
        }
    }
    if (readable(inMsgDir)) return inMsgDir;
    return "";
}

void showHelp(RunState& run) {
    const char* pager = std::getenv("PAGER");
    const std::vector<std::string> pagerWords = splitWords(pager ? pager : "more", ' ');
    const char* const texts[] = {"qoppp.txt", g.kazMode ? "kaz.txt" : "qop.txt"};
    for (const char* name : texts) {
        bool redirect = false;
        std::string file = findHelpFile(name, g.defaultMsgDir + "/" + name, redirect);
        if (redirect) {
            std::fflush(stdout);
            ::dup2(2, 1);
        }
        if (file.empty() || pagerWords.empty()) continue;
        Argv argv;
        for (const auto& w : pagerWords) argv.push_back(w);
        argv.push_back(file);
        runComponent(run, pagerWords[0], Slot::Scratch, argv);
        run.worstReturnCode = 249;
        return;
    }
    printMessage(Msg::NoHelpText, kSevere);
    run.worstReturnCode = 249;
}

[[noreturn]] void showVersion(RunState& run) {
    std::printf("%s\n \n", kProductLine);
    if (!g.verboseVersion) cleanupAndExit(0);
    std::printf("%s\n", kDriverVersionLine);
    Argv argv{g.ccomp};
    argv.push_back("-qxflag=version");
    struct Probe {
        const std::string* program;
        Slot slot;
        bool optional;
    };
    const Probe probes[] = {
        {&g.ccomp, Slot::FrontEnd, false},
        {&g.cppcomp, Slot::CxxFrontEnd, true},
        {&g.ipaProgram, Slot::IpaCompile, false},
        {&g.backend, Slot::BackEnd, false},
    };
    for (const auto& probe : probes) {
        if (probe.optional && !componentExists(run, *probe.program, probe.slot)) continue;
        argv[0] = *probe.program;
        if (runComponent(run, *probe.program, probe.slot, argv) != 0) cleanupAndExit(255);
    }
    cleanupAndExit(0);
}

}  // namespace

void scanAutoConfig(int count, const char* const* words) {
    for (int i = count - 1; i >= 0; --i) {
        if (std::strcmp(words[i], "-qdebug=dfp_noconfigsuffix") == 0) {
            g.dfpConfigCheck = 0;
            return;
        }
        if (g.autoConfigDecided) continue;
        if (std::strcmp(words[i], "-qautoconfig") == 0 || std::strcmp(words[i], "-qnoautoconfig") == 0) {
            g.autoConfig = std::strcmp(words[i], "-qautoconfig") == 0;
            g.autoConfigDecided = true;
        }
    }
}

namespace {

// Start of the run: locale, program name, descriptors, limits, built-in exports, work files.
void startRun(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    resetDriverState();
    g.programName = argv[0];
    // Closed standard descriptors are occupied before any file is made.
    protectStandardDescriptors();
    scanSaveOpt(argc, argv);
    long nameMax = ::pathconf("/", _PC_NAME_MAX), pathMax = ::pathconf("/", _PC_PATH_MAX);
    g.nameMax = nameMax < 1 ? 255 : nameMax;
    g.pathMax = pathMax < 1 ? 1023 : pathMax;
    if (const char* zrLinker = std::getenv("ZR_LINKER")) {
        std::string value = zrLinker;
        auto slash = value.rfind('/');
        if (slash != std::string::npos) slotState(Slot::Linker).prefix = value.substr(0, slash + 1);
    }
    exportComponentEnv();
    if (const char* test = std::getenv("__zrC_test_options")) g.testOptions = test;
    installSignalHandling();
    endOfRun.w0 = makeTempFile("zrcW0");
    endOfRun.w1 = makeTempFile("zrcW1");
    endOfRun.w2 = makeTempFile("zrcW2");
    if (const char* mode = std::getenv("OBJECT_MODE"); mode && g.addressMode == kModeUnset) {
        std::string m = mode;
        g.addressMode = m == "32" ? kMode32 : m == "64" ? kMode64 : m == "32_64" ? kMode32And64 : kModeInvalid;
    }
}

// Configuration, attributes, configured options, personality and address mode.
void configureRun(int argc, char** argv) {
    locateConfiguration(argc, argv);
    scanAutoConfig(argc - 1, argv + 1);
    const std::string personality = personalityName(g.stanzaName);
    readConfiguration();
    resolveAttributes(parseStanzaChain(g.stanzaName));
    preScanConfiguredOptions();
    applyAttributes();
    choosePersonality(personality);
    if (g.addressMode == kMode64) {
        addComponentArg(Slot::FrontEnd, "-q64");
        addComponentArg(Slot::IpaLink, "-q64");
    } else if (g.addressMode == kMode32) {
        addComponentArg(Slot::FrontEnd, "-q32");
        addComponentArg(Slot::IpaLink, "-q32");
    } else if (g.addressMode == kModeUnset) {
        g.addressMode = kMode32;
    }
    g.configuredOptions = false;
    // The catalogs open at the first message: one of the configured options keeps the start-up path.
    setDefaultCatalogDir(g.defaultMsgDir);
    applyGnuVersionAndOsVariant();
}

// What the command line implies once it has been read.
void completeOptions() {
    if (g.ipaEnabled) {
        auto& c = slotArgs(Slot::FrontEnd);
        c.insert(c.begin(), "-qalias=global");
    }
    if (is64()) addComponentArg(Slot::FrontEnd, "-qpic=small");
    if (optionCount(Opt::ShellVerbose) > 0) {
        g.echoShellForm = true;
        if (optionCount(Opt::Verbose) == 0) setOptionCount(Opt::Verbose, 1);
    }
    exportVariable(g.configFilePath + ":" + g.stanzaName, "ZR_CONFIG");
    if (g.userConfigPath) exportVariable(*g.userConfigPath, "ZRC_USR_CONFIG");
    if (g.kvtMode && g.smpEnabled && !g.ipaEnabled) {
        g.ipaEnabled = true;
        addComponentArg(Slot::IpaCompile, "-qipa=level=0");
        addComponentArg(Slot::IpaLink, "-qipa=level=0");
    }
    if (g.overlayEnabled && g.ipaEnabled)
        if (const auto& script = attribute("ldscript_opt")) exportVariable(*script, "ZR_LINKER_SCRIPT");
    if (!g.ipaEnabled && g.pdfGiven && (g.optLevel >= 2 || g.hotEnabled || g.smpEnabled)) g.ipaEnabled = true;
    if (dashS()) {
        addComponentArg(Slot::IpaCompile, "-S");
        addComponentArg(Slot::IpaLink, "-S");
        if (g.kazMode || g.kazConfigMode || g.backendRunsDisassembler) {
            addComponentArg(Slot::BackEnd, "-qxflag=sflag");
            addComponentArg(Slot::IpaCompile, "-qxflag=sflag");
        }
    }
}

bool sameFile(const struct stat& a, const std::string& path) {
    struct stat b {};
    return ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An output that is one of the inputs (by any spelling or link) would destroy it: nothing runs.
void refuseOutputOverInput() {
    struct stat out {};
    if (!g.outputFile || ::stat(g.outputFile->c_str(), &out) != 0) return;
    for (const auto& input : g.namedInputs)
        if (sameFile(out, input)) fatalMessage(Msg::OutputIsInput, 40, {*g.outputFile});
}

// Warnings about the output name, help when nothing is to be done, OBJECT_MODE errors.
void checkRequest(RunState& run) {
    if (g.personality == Personality::None && g.stanzaName.starts_with("zrC")) g.personality = Personality::Cxx;
    if (!dashE() && optionCount(Opt::ShowOnly) == 0 && ::access("./", W_OK) != 0)
        printMessage(Msg::DirectoryNotWritable, kWarning);
    ++endOfRun.deleteCompiledObjects;
    const auto& in = g.inputFiles;
    if (dashC() && !dashS() && g.outputFile &&
        in[kCxxSources].size() + in[kCSources].size() + in[kUpcSources].size() + in[kCapitalSSources].size() +
                in[kAsmSources].size() >
            1) {
        printMessage(Msg::OutputIgnoredWithC, kWarning);
        g.outputFile.reset();
    }
    if (dashS() && g.outputFile && in[kCxxSources].size() + in[kCSources].size() > 1) {
        printMessage(Msg::OutputIgnoredWithS, kWarning, {std::string("-S"), std::string("-o"), std::string("-o")});
        g.outputFile.reset();
    }
    refuseOutputOverInput();
    if (run.worstReturnCode == 0 &&
        in[kCxxSources].size() + in[kCSources].size() + in[kAsmSources].size() + in[kLinkInputs].size() ==
            g.linkOptionCount)
        showHelp(run);
    if (g.addressMode == kMode32And64) fatalMessage(Msg::ObjectModeBoth, 40);
    if (g.addressMode == kModeInvalid) fatalMessage(Msg::ObjectModeInvalid, 40);
}

void addFrontEndOptions() {
    if ((g.hotEnabled || g.ipaEnabled || g.smpEnabled) && g.optLevel == 0 &&
        (!g.kvtMode || g.smpChosen || g.hotChosen || g.ipaChosen))
        addComponentArg(Slot::FrontEnd, "-O2");
    if (g.reportEnabled) {
        if (g.hotEnabled || g.smpEnabled) addComponentArg(Slot::FrontEnd, "-qreport");
        addComponentArg(Slot::IpaCompile, "-qreport");
        addComponentArg(Slot::IpaLink, "-qreport");
    }
    if (g.keepComments) addComponentArg(Slot::FrontEnd, "-C");
}

void compileAll(RunState& run) {
    const auto& in = g.inputFiles;
    compileSourceLoop(run, in[kCxxSources], CompileKind::Cxx);
    if (g.registryRecompileAtCompile && g.templateRegistryFile && g.templateRecompile && g.templateInstantiation) {
        keepWorstReturnCode(run, handleTemplateRegistryRecompile(run));
    }
    compileSourceLoop(run, in[kCSources], CompileKind::C);
    compileSourceLoop(run, in[kUpcSources], CompileKind::Upc);
    assembleSources(run);
}

void linkIfWanted(RunState& run) {
    const bool linkWanted =
        !dashC() && !dashE() && !dashP() && !g.syntaxOnly && (!dashS() || (run.ipaLink && !run.disassemblyDone));
    if (!linkWanted || run.worstReturnCode != 0 || g.inputFiles[kLinkInputs].empty()) return;
    keepWorstReturnCode(run, linkProgram(run));
    if (run.worstReturnCode != 0)
        endOfRun.deleteCompiledObjects = 0;
    else if (!run.ipaLink && optionCount(Opt::ShowOnly) == 0)
        stripIpaSections();
}

[[noreturn]] void finish(RunState& run) {
    if ((dashC() || dashS()) && g.unknownSuffixSeen && run.worstReturnCode == 0) run.worstReturnCode = 1;
    cleanupAndExit(run.worstReturnCode);
}

}  // namespace

void runDriver(int argc, char** argv) {
    startRun(argc, argv);
    configureRun(argc, argv);
    std::vector<std::string> words(argv, argv + argc);
    if (g.saveOptions == 1) writeSaveOptFiles(words);
    parseCommandLine(words);
    completeOptions();
    RunState run;
    if (g.showVersion) showVersion(run);
    if (g.unreadableInput) run.worstReturnCode = 252;
    checkRequest(run);
    run.personality = g.personality;
    addFrontEndOptions();
    run.ipaLink = g.ipaEnabled;
    compileAll(run);
    linkIfWanted(run);
    finish(run);
}

}  // namespace zrc
