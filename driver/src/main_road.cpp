// The driver's main road, step by step: invocation name and personality, configuration,
// options, help and -qversion, the compile loops, the link and the exit status.
#include "main_road.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/file_identity.h"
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
#include "run_signals.h"
#include "templates.h"
#include "temp_files.h"
#include "word_lists.h"

namespace zrc {
namespace {

// At most one prefix is removed, the first in this order that fits. The stanza "trovs_kazzrc"
// therefore becomes "kazzrc", a name that choosePersonality still tests for, and not "zrc".
constexpr const char* kPersonalityPrefixes[] = {"trovs_", "yq", "qorp", "kaz", "ndz"};

// A closed descriptor 0, 1 or 2 is occupied by /dev/null so that no file created later takes it.
void protectStandardDescriptors() {
    // lseek serves as a probe here. It also fails on an open pipe or terminal, so EBADF is what
    // marks a closed descriptor. open returns the lowest free number and the loop counts up from
    // 0, so /dev/null lands in the gap just found. A result above 2 filled no gap and is closed
    // again.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::lseek(fd, 0, SEEK_CUR) != -1 || errno != EBADF) continue;
        int opened = ::open("/dev/null", O_WRONLY);
        if (opened > 2) ::close(opened);
    }
}

// Read ahead of the real parse because runSteps decides on the save-option files before
// parseCommandLine is called. The last word wins: "-qsaveopt -qnosaveopt" leaves 0. With neither
// word the earlier value stays.
void scanSaveOpt(DriverOptions& o, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-qsaveopt") == 0) o.saveOptions = 1;
        if (std::strcmp(argv[i], "-qnosaveopt") == 0) o.saveOptions = 0;
    }
}

std::string personalityName(const std::string& stanza) {
    for (const char* prefix : kPersonalityPrefixes)
        if (stanza.starts_with(prefix)) return stanza.substr(std::strlen(prefix));
    return stanza;
}

// The order of the tests decides. "zrc++" also begins with "zrc", so the C++ names come first, and
// the exact names "c89" and "c99" come before the prefix tests: "c99" can be Posix while "c99_r"
// is plain C. Both of these still set c99Personality below.
void choosePersonality(DriverOptions& o, const std::string& name) {
    bool matched = true;
    if (name.starts_with("zrC") || name.starts_with("zrc++") || name.starts_with("zrupc")) {
        o.personality = Personality::Cxx;
    } else if (name == "c89" || name == "ic89" || name == "c99") {
        // The strict names give the Posix personality outside these two modes only. Posix brings
        // directory checks on -I and -L that plain C does not have.
        o.personality = (o.qorpMode || o.kazMode) ? Personality::C : Personality::Posix;
    } else if (name.starts_with("zrc") || name.starts_with("cc") || name.starts_with("izrc") ||
               name.starts_with("icc") || name.starts_with("c89") || name.starts_with("c99")) {
        o.personality = Personality::C;
    } else {
        // An unknown name leaves the personality as it was. If that is None, settleRequest still
        // turns it into Cxx for a stanza that begins with "zrC".
        matched = false;
    }
    if (matched && name.starts_with("c99")) {
        o.c99Personality = true;
    } else {
        if (name == "kazzrc") o.kazMode = true;
        if (name == "qorpzrc" || name == "qozrc") o.qorpMode = true;
    }
    // The Kaz cores have no shared libgcc, whichever way Kaz mode was chosen.
    if (o.kazMode) o.sharedLibgcc = false;
}

// Feeds the words of the "options" attribute to the same scan as the command line. configureRun
// scans the command line first, and a decision made there is kept because autoConfigDecided is
// then already set.
void preScanConfiguredOptions(DriverOptions& o) {
    const auto& options = attribute(o, "options");
    if (!options) return;
    std::vector<std::string> pieces = splitConfiguredList(*options);
    // The strings must outlive the scan and stay unmoved: `words` holds pointers into them, not
    // copies.
    std::vector<const char*> words;
    for (const auto& p : pieces) words.push_back(p.c_str());
    scanAutoConfig(o, static_cast<int>(words.size()), words.data());
}

bool readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

std::string messagesLocale() {
    // A null second argument asks for the current locale without changing it. The answer depends
    // on the setlocale(LC_ALL, "") call in startRun, without which it would be "C".
    const char* locale = std::setlocale(LC_MESSAGES, nullptr);
    return locale ? locale : "";
}

// The help text to show, or empty when none is found. `redirect` tells that standard output
// must become a copy of standard error.
std::string findHelpFile(const std::string& helpName, const std::string& inMsgDir, bool& redirect) {
    std::string locale = messagesLocale();
    redirect = false;
    // In the plain C locale the file in the message directory is preferred, and NLSPATH is
    // consulted just when that file cannot be read.
    if ((locale == "C" || locale == "C@lft") && readable(inMsgDir)) {
        redirect = true;
        return inMsgDir;
    }
    if (const char* nlspath = std::getenv("NLSPATH")) {
        // Set as soon as NLSPATH exists, before an element has matched. The fallback to the
        // message directory after the loop is therefore also shown on standard error in that case.
        redirect = true;
        for (const std::string& element : splitFields(nlspath, ':')) {
            std::string candidate;
            auto l = element.find("%L");
            auto n = element.find("%N");
            if (l != std::string::npos) {
                if (locale.empty()) continue;
                // Whatever follows %L in the element is dropped and the usual locale/name layout
                // put in its place. With locale en_US and kaz.txt, "/msg/%L/%N" gives
                // "/msg/en_US/kaz.txt". An element with %L is useless without a locale name, hence
                // the skip above.
                candidate = element.substr(0, l) + locale + "/" + helpName;
            } else if (n != std::string::npos) {
                // The text after %N is dropped too: "/msg/%N.cat" gives "/msg/kaz.txt", since the
                // help name already has its suffix.
                candidate = element.substr(0, n) + helpName;
            } else if (element.find('%') != std::string::npos) {
                // Other % directives are not expanded here, so an element that has nothing but
                // those is passed over.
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

// Tries the general text first and then the one for the mode, and shows the first that is found.
// The status becomes 249 whether or not a text turned up. That non-zero value also keeps
// linkIfWanted from linking when checkRequest returns to the main steps.
void showHelp(RunState& run) {
    const DriverOptions& o = run.options;
    const char* pager = std::getenv("PAGER");
    // PAGER may carry options: "less -R" becomes the words "less" and "-R", and the help file is
    // appended as the last argument.
    const std::vector<std::string> pagerWords = splitWords(pager ? pager : "more", ' ');
    const char* const texts[] = {"qoppp.txt", o.kazMode ? "kaz.txt" : "qop.txt"};
    for (const char* name : texts) {
        bool redirect = false;
        std::string file = findHelpFile(name, o.defaultMsgDir + "/" + name, redirect);
        if (redirect) {
            // Text still buffered must go to the old standard output before the descriptor is
            // replaced. The change stays in force for the rest of the run, and the pager inherits
            // it.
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

// Ends the run on every path. Without verboseVersion the product line is the whole answer;
// otherwise the components are started one after another to report their own versions.
[[noreturn]] void showVersion(RunState& run) {
    const DriverOptions& o = run.options;
    std::printf("%s\n \n", kProductLine);
    if (!o.verboseVersion) cleanupAndExit(0);
    std::printf("%s\n", kDriverVersionLine);
    // Element 0 is a placeholder that the loop overwrites with the program of the current probe;
    // the version flag behind it is shared by them all.
    Argv argv{o.ccomp};
    argv.push_back("-qxflag=version");
    struct Probe {
        const std::string* program;
        Slot slot;
        bool optional;
    };
    const Probe probes[] = {
        {&o.ccomp, Slot::FrontEnd, false},
        {&o.cppcomp, Slot::CxxFrontEnd, true},
        {&o.ipaProgram, Slot::IpaCompile, false},
        {&o.backend, Slot::BackEnd, false},
    };
    for (const auto& probe : probes) {
        // The optional component is looked for first and skipped when absent. The others are
        // started without that look, and a failing one ends the run with 255.
        if (probe.optional && !componentExists(run, *probe.program, probe.slot)) continue;
        argv[0] = *probe.program;
        if (runComponent(run, *probe.program, probe.slot, argv) != 0) cleanupAndExit(255);
    }
    cleanupAndExit(0);
}

}  // namespace

void scanAutoConfig(DriverOptions& o, int count, const char* const* words) {
    // Going from right to left makes the last word given win. Once autoConfigDecided is set, the
    // loop goes on just to look for the dfp word, and a later call cannot change the decision.
    // Finding the dfp word stops the scan at once, so words to its left are not looked at. A count
    // of zero changes nothing.
    for (int i = count - 1; i >= 0; --i) {
        if (std::strcmp(words[i], "-qdebug=dfp_noconfigsuffix") == 0) {
            o.dfpConfigCheck = 0;
            return;
        }
        if (o.autoConfigDecided) continue;
        if (std::strcmp(words[i], "-qautoconfig") == 0 || std::strcmp(words[i], "-qnoautoconfig") == 0) {
            o.autoConfig = std::strcmp(words[i], "-qautoconfig") == 0;
            o.autoConfigDecided = true;
        }
    }
}

namespace {

// Start of the run: locale, program name, descriptors, limits, built-in exports, work files.
void startRun(DriverOptions& o, EndOfRunFiles& files, int argc, char** argv) {
    // The locale has to be set before the first message or help text: catopen with NL_CAT_LOCALE
    // and messagesLocale both depend on LC_MESSAGES.
    std::setlocale(LC_ALL, "");
    setProgramName(argv[0]);
    // Closed standard descriptors are occupied before any file is made.
    protectStandardDescriptors();
    scanSaveOpt(o, argc, argv);
    long nameMax = ::pathconf("/", _PC_NAME_MAX), pathMax = ::pathconf("/", _PC_PATH_MAX);
    // pathconf returns -1 on an error or when there is no fixed limit. Values below 1 are replaced
    // by 255 here and by 1023 for the path length.
    o.nameMax = nameMax < 1 ? 255 : nameMax;
    o.pathMax = pathMax < 1 ? 1023 : pathMax;
    if (const char* zrLinker = std::getenv("ZR_LINKER")) {
        std::string value = zrLinker;
        auto slash = value.rfind('/');
        // Keeps the directory with its slash as the linker's prefix: "/opt/x/ld" gives "/opt/x/".
        // A bare program name has no directory to offer and is ignored.
        if (slash != std::string::npos) slotState(o, Slot::Linker).prefix = value.substr(0, slash + 1);
    }
    exportComponentEnv(o);
    if (const char* test = std::getenv("__zrC_test_options")) o.testOptions = test;
    // The handlers go in before the work files are made, so a signal that arrives once those files
    // exist already meets them.
    installSignalHandling();
    files.w0 = makeTempFile("zrcW0");
    files.w1 = makeTempFile("zrcW1");
    files.w2 = makeTempFile("zrcW2");
    if (const char* mode = std::getenv("OBJECT_MODE"); mode && o.addressMode == kModeUnset) {
        std::string m = mode;
        // An unknown value, the empty one included, is just recorded as invalid. checkRequest
        // reports it much later, so -qversion, which ends the run before that, still answers with
        // a bad OBJECT_MODE.
        o.addressMode = m == "32" ? kMode32 : m == "64" ? kMode64 : m == "32_64" ? kMode32And64 : kModeInvalid;
    }
}

// Configuration, attributes, configured options, personality and address mode.
void configureRun(DriverOptions& o, int argc, char** argv) {
    ConfigLocation location{o.configFilePath, o.stanzaName};
    locateConfiguration(location, argc, argv);
    o.configFilePath = location.filePath;
    o.stanzaName = location.stanza;
    // Must come before preScanConfiguredOptions, so that the command line outranks the
    // configuration file. argv + 1 leaves out the program name.
    scanAutoConfig(o, argc - 1, argv + 1);
    const std::string personality = personalityName(o.stanzaName);
    o.configuration = readConfiguration(o.configFilePath, o.userConfigPath);
    // Attributes have to be resolved before the two calls that follow, as the pre-scan already
    // looks up "options".
    resolveAttributes(o, parseStanzaChain(o.configuration, o.configFilePath, o.stanzaName));
    preScanConfiguredOptions(o);
    applyAttributes(o);
    choosePersonality(o, personality);
    // An unset mode becomes 32-bit without handing "-q32" to the components. The invalid and the
    // combined mode match none of these branches and are left for checkRequest to refuse.
    if (o.addressMode == kMode64) {
        addComponentArg(o, Slot::FrontEnd, "-q64");
        addComponentArg(o, Slot::IpaLink, "-q64");
    } else if (o.addressMode == kMode32) {
        addComponentArg(o, Slot::FrontEnd, "-q32");
        addComponentArg(o, Slot::IpaLink, "-q32");
    } else if (o.addressMode == kModeUnset) {
        o.addressMode = kMode32;
    }
    // From here on option words count as the user's own. Their errors use the command-line
    // messages, and handleDashOption starts to keep them for the template recompiles.
    o.configuredOptions = false;
    // The catalogs open at the first message: one of the configured options keeps the start-up path.
    setDefaultCatalogDir(o.defaultMsgDir);
    applyGnuVersionAndOsVariant(o);
}

// What the command line implies once it has been read.
void completeOptions(DriverOptions& o) {
    if (o.ipaEnabled) {
        auto& c = slotArgs(o, Slot::FrontEnd);
        // Put at the front so that it stands before the words already collected from the
        // configuration and the command line.
        c.insert(c.begin(), "-qalias=global");
    }
    if (is64(o)) addComponentArg(o, Slot::FrontEnd, "-qpic=small");
    // -V implies -v. The count is raised to 1 only if -v was not given, so a higher count from the
    // user survives.
    if (optionCount(o, Opt::ShellVerbose) > 0) {
        o.echoShellForm = true;
        if (optionCount(o, Opt::Verbose) == 0) setOptionCount(o, Opt::Verbose, 1);
    }
    exportVariable(o, o.configFilePath + ":" + o.stanzaName, "ZR_CONFIG");
    if (o.userConfigPath) exportVariable(o, *o.userConfigPath, "ZRC_USR_CONFIG");
    // In kvt mode smp brings ipa with it, at level 0. The test on ipaEnabled keeps this from
    // adding a level when the user has already asked for ipa.
    if (o.kvtMode && o.smpEnabled && !o.ipaEnabled) {
        o.ipaEnabled = true;
        addComponentArg(o, Slot::IpaCompile, "-qipa=level=0");
        addComponentArg(o, Slot::IpaLink, "-qipa=level=0");
    }
    // Placed after the kvt step so that ipa switched on there counts as well.
    if (o.overlayEnabled && o.ipaEnabled)
        if (const auto& script = attribute(o, "ldscript_opt")) exportVariable(o, *script, "ZR_LINKER_SCRIPT");
    if (!o.ipaEnabled && o.pdfGiven && (o.optLevel >= 2 || o.hotEnabled || o.smpEnabled)) o.ipaEnabled = true;
    if (dashS(o)) {
        addComponentArg(o, Slot::IpaCompile, "-S");
        addComponentArg(o, Slot::IpaLink, "-S");
        if (o.kazMode || o.kazConfigMode || o.backendRunsDisassembler) {
            addComponentArg(o, Slot::BackEnd, "-qxflag=sflag");
            addComponentArg(o, Slot::IpaCompile, "-qxflag=sflag");
        }
    }
}

// An output that is one of the inputs (by any spelling or link) would destroy it: nothing runs.
void refuseOutputOverInput(const DriverOptions& o) {
    // stat follows symbolic links and the comparison is by file identity, so "a.c", "./a.c" and a
    // link to it are all recognised. An output that does not exist yet cannot be an input, and an
    // input that cannot be examined is passed over.
    struct stat out {};
    if (!o.outputFile || ::stat(o.outputFile->c_str(), &out) != 0) return;
    for (const auto& input : o.namedInputs) {
        struct stat in {};
        if (::stat(input.c_str(), &in) == 0 && norda::sameFile(out, in))
            fatalMessage(Msg::OutputIsInput, 40, {*o.outputFile});
    }
}

// Warnings about the output name; an output that would overwrite an input ends the run.
void settleRequest(DriverOptions& o) {
    if (o.personality == Personality::None && o.stanzaName.starts_with("zrC")) o.personality = Personality::Cxx;
    if (!dashE(o) && commandsRun(o) && ::access("./", W_OK) != 0) printMessage(Msg::DirectoryNotWritable, kWarning);
    const auto& in = o.inputFiles;
    // One -o name cannot serve several objects, so with two or more sources it is dropped with a
    // warning and the objects get their default names.
    if (dashC(o) && !dashS(o) && o.outputFile &&
        in[kCxxSources].size() + in[kCSources].size() + in[kUpcSources].size() + in[kCapitalSSources].size() +
                in[kAsmSources].size() >
            1) {
        printMessage(Msg::OutputIgnoredWithC, kWarning);
        o.outputFile.reset();
    }
    if (dashS(o) && o.outputFile && in[kCxxSources].size() + in[kCSources].size() > 1) {
        printMessage(Msg::OutputIgnoredWithS, kWarning, {std::string("-S"), std::string("-o"), std::string("-o")});
        o.outputFile.reset();
    }
    // Comes last because the steps above may have discarded the output name. A name that is no
    // longer used must not end the run.
    refuseOutputOverInput(o);
}

// Help when nothing is to be done, OBJECT_MODE errors.
void checkRequest(RunState& run) {
    const DriverOptions& o = run.options;
    const auto& in = o.inputFiles;
    // kLinkInputs holds options as well as files, so the total is compared with linkOptionCount
    // and not with zero. With two options and no file it is 2 == 2, and help is shown. A lone .S
    // source does not look like an empty request, as classifyInput also enters its .o among the
    // link inputs. An earlier failure, such as 252 for an unreadable input, suppresses the help.
    if (run.worstReturnCode == 0 &&
        in[kCxxSources].size() + in[kCSources].size() + in[kAsmSources].size() + in[kLinkInputs].size() ==
            o.linkOptionCount)
        showHelp(run);
    if (o.addressMode == kMode32And64) fatalMessage(Msg::ObjectModeBoth, 40);
    if (o.addressMode == kModeInvalid) fatalMessage(Msg::ObjectModeInvalid, 40);
}

void addFrontEndOptions(DriverOptions& o) {
    // Hot, ipa and smp need optimisation, so the front end gets -O2 when no level was set. In kvt
    // mode, where completeOptions can switch ipa on by itself, this asks for one of the three
    // "chosen" flags as well. optLevel stays 0.
    if ((o.hotEnabled || o.ipaEnabled || o.smpEnabled) && o.optLevel == 0 &&
        (!o.kvtMode || o.smpChosen || o.hotChosen || o.ipaChosen))
        addComponentArg(o, Slot::FrontEnd, "-O2");
    if (o.reportEnabled) {
        if (o.hotEnabled || o.smpEnabled) addComponentArg(o, Slot::FrontEnd, "-qreport");
        addComponentArg(o, Slot::IpaCompile, "-qreport");
        addComponentArg(o, Slot::IpaLink, "-qreport");
    }
    // The -C and -C! options just set this flag, so the last of them wins and the word is added
    // once at most.
    if (o.keepComments) addComponentArg(o, Slot::FrontEnd, "-C");
}

// C++ sources come first and the template recompile follows them directly, before C, UPC and the
// assembler. A failure in one group does not stop the next; the worst status is kept and tested
// before the link.
void compileAll(RunState& run) {
    const auto& in = run.options.inputFiles;
    compileSourceLoop(run, in[kCxxSources], CompileKind::Cxx);
    if (run.options.registryRecompileAtCompile && run.options.templateRegistryFile && run.options.templateRecompile &&
        run.options.templateInstantiation) {
        keepWorstReturnCode(run, handleTemplateRegistryRecompile(run));
    }
    compileSourceLoop(run, in[kCSources], CompileKind::C);
    compileSourceLoop(run, in[kUpcSources], CompileKind::Upc);
    assembleSources(run);
}

void linkIfWanted(RunState& run) {
    // -S normally rules out the link. With ipa it still runs unless the disassembly has already
    // been done.
    const bool linkWanted = !dashC(run.options) && !dashE(run.options) && !dashP(run.options) &&
                            !run.options.syntaxOnly && (!dashS(run.options) || (run.ipaLink && !run.disassemblyDone));
    if (!linkWanted || run.worstReturnCode != 0 || run.options.inputFiles[kLinkInputs].empty()) return;
    keepWorstReturnCode(run, linkProgram(run.options, run));
    // After a failed link the compiled objects are kept, so the compiles need not be repeated. The
    // sections are stripped only after a successful link that did not go through ipa.
    if (run.worstReturnCode != 0)
        run.files.deleteCompiledObjects = false;
    else if (!run.ipaLink)
        stripIpaSections(run.options);
}

[[noreturn]] void finish(RunState& run) {
    // Without a link the file with the unknown suffix was not used at all, so a run that otherwise
    // succeeded reports 1. An existing failure status is not replaced.
    if ((dashC(run.options) || dashS(run.options)) && run.options.unknownSuffixSeen && run.worstReturnCode == 0)
        run.worstReturnCode = 1;
    cleanupAndExit(run.worstReturnCode);
}

}  // namespace

void endOutOfMemory() {
    // Building the message text needs memory too. If that fails as well, the clean-up is called
    // directly with the same status, 250.
    try {
        fatalMessage(Msg::OutOfMemory, 250);
    } catch (const std::bad_alloc&) {
        cleanupAndExit(250);
    }
}

namespace {

// The options are built by the steps up to addFrontEndOptions; from there on only read.
[[noreturn]] void runSteps(DriverOptions& options, RunState& run, int argc, char** argv) {
    startRun(options, run.files, argc, argv);
    configureRun(options, argc, argv);
    std::vector<std::string> words(argv, argv + argc);
    // Done with the words as given, before the parse, which receives the same vector by non-const
    // reference.
    if (options.saveOptions == 1) writeSaveOptFiles(options, run.files, words);
    parseCommandLine(options, words);
    completeOptions(options);
    // Ends here, before output names, inputs and OBJECT_MODE are checked.
    if (options.showVersion) showVersion(run);
    run.files.deleteCompiledObjects = true;
    settleRequest(options);
    addFrontEndOptions(options);
    // Set before checkRequest so that a missing file does not bring up the help. The sources that
    // can be read are still compiled, but the link is skipped.
    if (options.unreadableInput) run.worstReturnCode = 252;
    checkRequest(run);
    // Both copies are taken late on purpose: settleRequest can still change the personality, and
    // completeOptions can still switch ipa on.
    run.personality = options.personality;
    run.ipaLink = options.ipaEnabled;
    compileAll(run);
    linkIfWanted(run);
    finish(run);
}

}  // namespace

void runDriver(int argc, char** argv) {
    // The sink is declared first and so destroyed last: the options and the run can report through
    // it during their whole life. It is registered before they are built. Memory running out
    // before the inner try is reached goes to the handler in main instead.
    MessageSink messages;
    setExitMessages(&messages);
    DriverOptions options;
    RunState run(options);
    setExitRun(&run);
    // Running out of memory is met here, while the clean-up can still reach the run.
    try {
        runSteps(options, run, argc, argv);
    } catch (const std::bad_alloc&) {
        endOutOfMemory();
    }
}

}  // namespace zrc
