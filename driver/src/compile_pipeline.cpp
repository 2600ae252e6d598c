// The compile of each C, C++ and UPC source: front end with its fixed argument order, the
// optional intermediate-code checker, back end or interprocedural compile step, listings merged.
#include "compile_pipeline.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "support/owned_fd.h"
#include "assembly.h"
#include "attributes.h"
#include "component_env.h"
#include "component_run.h"
#include "driver_state.h"
#include "file_names.h"
#include "messages.h"
#include "option_table.h"
#include "temp_files.h"
#include "word_lists.h"

namespace zrc {
namespace {

void checkListingName(std::string& name) {
    bool cut = false;
    if (static_cast<long>(name.size()) > g.pathMax) {
        name.resize(static_cast<std::size_t>(g.pathMax));
        cut = true;
    } else {
        auto slash = name.rfind('/');
        std::size_t start = slash == std::string::npos ? 0 : slash + 1;
        if (static_cast<long>(name.size() - start) > g.nameMax) {
            name.resize(start + static_cast<std::size_t>(g.nameMax));
            cut = true;
        }
    }
    if (cut) printMessage(Msg::ListingNameShortened, kWarning, {name});
}

// One listing file of the current compile, its name cut to the system's limits.
std::string listingName(const char* letter) {
    std::string name = *g.listingBase + letter + ".lst";
    checkListingName(name);
    return name;
}

void addAsmAsOption() {
    if (g.asmAsGiven || g.kazMode) return;
    const auto& as64 = attribute("as_64");
    const auto& as = attribute("as");
    if (is64() && as64)
        scratchAdd("-qasm_as=" + *as64);
    else if (as)
        scratchAdd("-qasm_as=" + *as);
}

// Object check: an existing object that cannot be written stops this compile (only when the
// catalog can say so).
bool objectBlocked(const std::string& object) {
    if (::access(object.c_str(), F_OK) != 0 || ::access(object.c_str(), W_OK) == 0) return false;
    if (getMessageText(Msg::ObjectNotWritable).empty()) return false;
    printMessage(Msg::ObjectNotWritable, kSevere, {object});
    return true;
}

// Listing base and the F listing argument.
void addListingArguments() {
    g.listingBase = makeTempFile("zrcL");
    g.listingF = listingName("F");
    scratchAdd(g.printListing ? *g.listingF : "/dev/null");
}

void addWorkFiles(const std::string& object, const std::string& source) {
    scratchAdd("-o" + object);
    scratchAdd(withDotSlash(source));
    scratchAdd(*g.w0);
    scratchAdd(*g.w1);
    scratchAdd("/dev/null");
    addListingArguments();
    scratchAdd("/dev/null");
    scratchAdd(*g.w2);
}

// The checker of the intermediate code, or none when its command is empty.
std::optional<Job> checkerJob() {
    const std::vector<std::string> words = splitWords(g.checkerCommand, ' ');
    if (words.empty()) return std::nullopt;
    scratchReset(words[0]);
    for (const auto& w : {*g.w0, std::string("-"), *g.w1, *g.w2}) scratchAdd(w);
    for (std::size_t i = 1; i < words.size(); ++i) scratchAdd(words[i]);
    std::optional<std::string> dw;
    if (g.checkerDefault) {
        dw = makeTempFile("zrcDW");
        scratchAdd("-o");
        scratchAdd(*dw);
    }
    Job job = componentJob(words[0], Slot::Scratch);
    if (dw) job.filesToRemove.push_back(*dw);
    return job;
}

int runChecker() {
    std::optional<Job> job = checkerJob();
    if (!job) return 0;
    int status = execute(*job);
    return status == 0 ? 0 : status + 100;
}

// The back end, or the interprocedural compile step when IPA, -qhot, -qsmp or UPC wants it.
Job backEndJob(const std::string& source) {
    const bool ipa = g.hotEnabled || g.ipaEnabled || g.smpEnabled || g.upcMode;
    const std::string& program = ipa ? g.ipaProgram : g.backend;
    scratchReset(baseName(program));
    if (ipa) {
        scratchAdd("-comp");
        if (optionCount(Opt::ShellVerbose) > 0)
            scratchAdd("-V");
        else if (optionCount(Opt::Verbose) > 0)
            scratchAdd("-v");
        if (!dashC() && !dashS() && !g.listingRequested && g.ipaEnabled) scratchAdd("-qipa=noobject");
    }
    for (const auto& w : slotArgs(ipa ? Slot::IpaCompile : Slot::BackEnd)) scratchAdd(w);
    scratchAdd(*g.w0);
    scratchAdd(*g.w1);
    std::string object = (g.kazMode && dashS()) ? outputNameForS(source, "o") : outputName(source, "o");
    if (g.registryObject) object = *g.registryObject;
    scratchAdd(object);
    g.listingB = listingName("B");
    if (!ipa) {
        scratchAdd(*g.listingB);
        scratchAdd(*g.w2);
        return componentJob(program, Slot::BackEnd);
    }
    g.listingT = listingName("T");
    scratchAdd(*g.listingT);
    scratchAdd(*g.w2);
    Job job = componentJob(program, Slot::IpaCompile);
    // The interprocedural step writes the back end's listing where this names it.
    job.environment.insert(job.environment.begin(), {"ZR_BE_LISTING", *g.listingB});
    return job;
}

int checkerThenBackEnd(const std::string& source) {
    if (g.checkerEnabled) {
        int status = runChecker();
        if (status != 0) return status > 255 ? 255 : status;
    }
    return execute(backEndJob(source));
}

std::string objectFor(const std::string& source) {
    return g.registryObject ? *g.registryObject : outputName(source, "o");
}

// What ends every front end's arguments: dependency file, object and work files. False when
// the object exists but cannot be written.
bool addObjectArguments(const std::string& source) {
    if (g.makeDependencies) scratchAdd(dependencyOption(source, "d"));
    const std::string object = objectFor(source);
    if (objectBlocked(object)) return false;
    if (!g.registryRecompileActive) addInputFile(kObjectsToDelete, object);
    addWorkFiles(object, source);
    return true;
}

// -o and an output directory apply to a step's output only when the step ends the run (`endsRun`).
std::string stepOutputName(bool endsRun, const std::string& source, const std::string& suffix) {
    std::string result;
    if (endsRun && g.outputFile)
        result = *g.outputFile;
    else if (endsRun && g.outputDir)
        result = directoryPrefix(*g.outputDir) + replaceLastSuffix(baseName(source), suffix);
    else
        result = replaceLastSuffix(baseName(source), suffix);
    if (g.c99Personality && isDirectory(result)) fatalMessage(Msg::UnsupportedValue, 40, {std::string("-o")});
    return result;
}

}  // namespace

std::string outputName(const std::string& source, const std::string& suffix) {
    return stepOutputName(dashC() && !dashS(), source, suffix);
}

std::string outputNameForS(const std::string& source, const std::string& suffix) {
    return stepOutputName(dashS(), source, suffix);
}

std::string dependencyOption(const std::string& source, const std::string& suffix) {
    if (g.dependencyFile) {
        if (isDirectory(*g.dependencyFile)) {
            std::string base = baseName(source);
            auto dot = base.rfind('.');
            if (dot != std::string::npos) base.resize(dot);
            return "-MF" + *g.dependencyFile + "/" + base + "." + suffix;
        }
        return "-MF" + *g.dependencyFile;
    }
    return "-MF" + replaceLastSuffix(outputName(source, suffix), suffix);
}

void announceSource(const std::string& source) {
    const auto& in = g.inputFiles;
    if (in[kCxxSources].size() + in[kCSources].size() + in[kAsmSources].size() > 1)
        std::printf("%s:\n", source.c_str());
}

int compileCxxFile(const std::string& source) {
    if (dashE() && source.find('.') == std::string::npos) return 0;
    scratchReset(baseName(g.cppcomp));
    g.personality = Personality::Cxx;
    announceSource(source);
    for (const auto& w : slotArgs(Slot::FrontEnd)) {
        if (g.registryRecompileActive && w.starts_with("-qinclude")) continue;
        scratchAdd(w);
    }
    if (g.testOptions) scratchAdd(*g.testOptions);
    // A registry record's options begin with the separator they use.
    if (g.registryOptions && !g.registryOptions->empty())
        for (const auto& w : splitWords(g.registryOptions->substr(1), (*g.registryOptions)[0])) scratchAdd(w);
    addAsmAsOption();
    scratchAdd("-qcpp_stdinc=" + g.zrcCppStdinc);
    scratchAdd("-qc_stdinc=" + g.zrcCStdinc);
    scratchAdd("-qgcc_cpp_stdinc=" + (is64() ? g.gccCppStdinc64 : g.gccCppStdinc));
    scratchAdd("-qgcc_c_stdinc=" + (is64() ? g.gccCStdinc64 : g.gccCStdinc));
    scratchAdd("-qcomplexgccincl=" + (is64() ? g.complexGccInc64 : g.complexGccInc));
    if (!addObjectArguments(source)) return 1;
    if (optionCount(Opt::ShowOnly) == 0 && !componentExists(g.cppcomp, Slot::CxxFrontEnd)) {
        printMessage(Msg::CxxFrontEndMissing, kSevere, {std::string("cppcomp"), g.cppcomp});
        return 255;
    }
    int status = runComponent(g.cppcomp, Slot::CxxFrontEnd);
    if (status != 0) return status;
    if (optionCount(Opt::Nc) > 0 || g.syntaxOnly || dashE() || dashP()) return 0;
    return checkerThenBackEnd(source);
}

int compileCFile(const std::string& source) {
    if (dashE() && source.find('.') == std::string::npos) return 0;
    scratchReset(baseName(g.ccomp));
    if (g.upcMode) g.personality = Personality::Cxx;
    if (g.personality == Personality::Cxx)
        for (const auto& piece : splitConfiguredList(g.zrCcopt)) scratchAdd(piece);
    announceSource(source);
    if (g.redirectActive) {
        if (!dashP() && !dashE()) scratchAdd("-E");
        scratchAdd("-qxflag=lang-asm");
    }
    for (const auto& w : slotArgs(Slot::FrontEnd)) scratchAdd(w);
    addAsmAsOption();
    scratchAdd("-qc_stdinc=" + g.zrcCStdinc);
    scratchAdd("-qgcc_c_stdinc=" + (is64() ? g.gccCStdinc64 : g.gccCStdinc));
    scratchAdd("-qcomplexgccincl=" + (is64() ? g.complexGccInc64 : g.complexGccInc));
    scratchAdd("-qqop_include_path=" + g.qopPath + "/include");
    if (!addObjectArguments(source)) return 1;
    int status = runComponent(g.ccomp, Slot::FrontEnd);
    if (status != 0) return status;
    if (dashE() || dashP() || optionCount(Opt::Nc) > 0 || g.syntaxOnly) return 0;
    if (g.redirectActive) return 0;
    return checkerThenBackEnd(source);
}

void compileSourceLoop(const std::vector<std::string>& sources, CompileKind kind) {
    const std::vector<std::string> list = sources;  // the loop may add to the input lists
    for (const auto& source : list) {
        g.currentSource = source;
        if (kind != CompileKind::Upc && dashS() && !dashP() && !dashE()) addComponentArg(Slot::FrontEnd, "-S");
        if (kind == CompileKind::Upc) {
            g.upcMode = true;
            addComponentArg(Slot::FrontEnd, "-qupc");
            addComponentArg(Slot::IpaLink, "-qupc");
        }
        std::string asFile = makeTempFile("zrcAS");
        g.currentAsFile = asFile;
        exportVariable(asFile, "ZR_ASMOBJFILES");
        if (g.backendRunsDisassembler) exportVariable(disassemblerCommand(g.disassembler, source), "ZR_DIS");
        int status = kind == CompileKind::Cxx ? compileCxxFile(source) : compileCFile(source);
        noteComponentReturnCode(status);
        mergeExtraObjects(asFile, source, status);
        g.currentAsFile.reset();
        if (status == 0 && dashS() && !dashP() && !dashE() && !g.syntaxOnly) {
            bool own = g.backendRunsDisassembler || g.kazMode || (kind != CompileKind::Cxx && g.kazConfigMode);
            if (own) {
                g.disassemblyDone = true;
            } else {
                keepWorstReturnCode(runDisassembler(source));
            }
        }
        mergeListings();
    }
}

void discardListings() {
    const std::optional<std::string>* names[3] = {&g.listingF, &g.listingT, &g.listingB};
    if (!g.keepTemps) {
        for (auto* name : names)
            if (*name) ::unlink((*name)->c_str());
        if (g.listingBase) removeTempFile(*g.listingBase);
    }
    g.listingF.reset();
    g.listingB.reset();
    g.listingT.reset();
    g.listingBase.reset();
}

void mergeListings() {
    norda::UniqueFile inputs[3];
    const std::optional<std::string>* names[3] = {&g.listingF, &g.listingT, &g.listingB};
    bool any = false;
    for (int i = 0; i < 3; ++i) {
        if (*names[i]) inputs[i].reset(std::fopen((*names[i])->c_str(), "re"));
        any = any || inputs[i];
    }
    std::string listing = "/dev/null";
    if (g.printListing) {
        listing = baseName(replaceLastSuffix(g.currentSource, "lst"));
        checkListingName(listing);
    }
    if (any) {
        norda::UniqueFile out(std::fopen(listing.c_str(), "we"));
        if (!out) {
            for (auto& f : inputs) f.reset();
            fatalMessage(Msg::CannotOpenListing, 1, {listing});
        }
        bool writeFailed = false;
        char line[4096];
        for (auto& in : inputs) {
            if (!in || writeFailed) continue;
            while (std::fgets(line, sizeof line, in.get()) != nullptr) {
                if (std::fputs(line, out.get()) == EOF) {
                    printMessage(Msg::CannotWriteListing, kSevere, {listing});
                    writeFailed = true;
                    break;
                }
            }
        }
        if (!out.close() && !writeFailed) printMessage(Msg::CannotWriteListing, kSevere, {listing});
    }
    for (auto& f : inputs) f.reset();
    discardListings();
}

}  // namespace zrc
