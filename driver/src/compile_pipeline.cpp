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

// Shortens the name in place, so the caller goes on with the cut name and the warning shows that
// one. The limit on the whole path is tested first, the limit on the last component only when the
// path fits. With nameMax 255, "dir/" plus 300 characters has start 4 and is cut to 259.
void checkListingName(const DriverOptions& options, std::string& name) {
    bool cut = false;
    if (static_cast<long>(name.size()) > options.pathMax) {
        name.resize(static_cast<std::size_t>(options.pathMax));
        cut = true;
    } else {
        auto slash = name.rfind('/');
        std::size_t start = slash == std::string::npos ? 0 : slash + 1;
        if (static_cast<long>(name.size() - start) > options.nameMax) {
            name.resize(start + static_cast<std::size_t>(options.nameMax));
            cut = true;
        }
    }
    if (cut) printMessage(Msg::ListingNameShortened, kWarning, {name});
}

// One listing file of the current compile, its name cut to the system's limits.
std::string listingName(const RunState& run, const char* letter) {
    // Needs listingBase, which addListingArguments sets while the front end's arguments are built;
    // the back end's listings can therefore be named only after that.
    std::string name = *run.files.listingBase + letter + ".lst";
    checkListingName(run.options, name);
    return name;
}

// An option given by the user wins, and kaz mode gets none. A 64-bit run prefers "as_64" but falls
// back on "as"; with neither set nothing is added.
void addAsmAsOption(const DriverOptions& options, Argv& argv) {
    if (options.asmAsGiven || options.kazMode) return;
    const auto& as64 = attribute(options, "as_64");
    const auto& as = attribute(options, "as");
    if (is64(options) && as64)
        argv.push_back("-qasm_as=" + *as64);
    else if (as)
        argv.push_back("-qasm_as=" + *as);
}

// Object check: an existing object that cannot be written stops this compile (only when the
// catalog can say so).
bool objectBlocked(const std::string& object) {
    // An object that does not exist yet passes, as does one that can be written.
    if (::access(object.c_str(), F_OK) != 0 || ::access(object.c_str(), W_OK) == 0) return false;
    if (getMessageText(Msg::ObjectNotWritable).empty()) return false;
    printMessage(Msg::ObjectNotWritable, kSevere, {object});
    return true;
}

// Listing base and the F listing argument.
void addListingArguments(RunState& run, Argv& argv) {
    run.files.listingBase = makeTempFile("zrcL");
    // The name is recorded even when no listing is printed and the front end gets /dev/null
    // instead; mergeListings then simply finds no such file.
    run.files.listingF = listingName(run, "F");
    argv.push_back(run.options.printListing ? *run.files.listingF : "/dev/null");
}

// After -o the front end's arguments go by position, so /dev/null has to hold the places that are
// not used; leaving one out would shift all the files behind it. The work files w0, w1 and w2 must
// be set before this call.
void addWorkFiles(RunState& run, Argv& argv, const std::string& object, const std::string& source) {
    argv.push_back("-o" + object);
    argv.push_back(withDotSlash(source));
    argv.push_back(*run.files.w0);
    argv.push_back(*run.files.w1);
    argv.push_back("/dev/null");
    addListingArguments(run, argv);
    argv.push_back("/dev/null");
    argv.push_back(*run.files.w2);
}

// The checker of the intermediate code, or none when its command is empty.
std::optional<Job> checkerJob(RunState& run) {
    const std::vector<std::string> words = splitWords(run.options.checkerCommand, ' ');
    if (words.empty()) return std::nullopt;
    // The first word of the command is the program; its further words follow the work files, so
    // "chk -x" runs as chk w0 - w1 w2 -x.
    Argv argv{words[0]};
    for (const auto& w : {*run.files.w0, std::string("-"), *run.files.w1, *run.files.w2}) argv.push_back(w);
    for (std::size_t i = 1; i < words.size(); ++i) argv.push_back(words[i]);
    std::optional<std::string> dw;
    // Only the default checker is given an output file. It is tied to the job for removal, as
    // nothing else reads it.
    if (run.options.checkerDefault) {
        dw = makeTempFile("zrcDW");
        argv.push_back("-o");
        argv.push_back(*dw);
    }
    Job job = componentJob(run, words[0], Slot::Scratch, argv);
    if (dw) job.filesToRemove.push_back(*dw);
    return job;
}

int runChecker(RunState& run) {
    std::optional<Job> job = checkerJob(run);
    if (!job) return 0;
    int status = execute(run, *job);
    // Adds 100 so that a checker failure can be told from a back end's code: 3 becomes 103. The
    // caller caps the sum.
    return status == 0 ? 0 : status + 100;
}

// The back end, or the interprocedural compile step when IPA, -qhot, -qsmp or UPC wants it.
Job backEndJob(RunState& run, const std::string& source) {
    const bool ipa = run.options.hotEnabled || run.options.ipaEnabled || run.options.smpEnabled || run.upcMode;
    const std::string& program = ipa ? run.options.ipaProgram : run.options.backend;
    Argv argv{baseName(program)};
    if (ipa) {
        argv.push_back("-comp");
        // The options exclude each other here: when both are given, only -V is passed.
        if (optionCount(run.options, Opt::ShellVerbose) > 0)
            argv.push_back("-V");
        else if (optionCount(run.options, Opt::Verbose) > 0)
            argv.push_back("-v");
        // Needs IPA itself, not just -qhot, -qsmp or UPC, and a run that goes on past the compile
        // without a listing being asked for.
        if (!dashC(run.options) && !dashS(run.options) && !run.options.listingRequested && run.options.ipaEnabled)
            argv.push_back("-qipa=noobject");
    }
    for (const auto& w : runSlotArgs(run, ipa ? Slot::IpaCompile : Slot::BackEnd)) argv.push_back(w);
    argv.push_back(*run.files.w0);
    argv.push_back(*run.files.w1);
    // In kaz mode no disassembler runs after the back end, so under -S its output is the final one
    // and has to follow -o and the output directory.
    std::string object = (run.options.kazMode && dashS(run.options)) ? outputNameForS(run.options, source, "o")
                                                                     : outputName(run.options, source, "o");
    // A registry recompile writes the object its record names, whatever the source and the options
    // would give.
    if (run.registryObject) object = *run.registryObject;
    argv.push_back(object);
    run.files.listingB = listingName(run, "B");
    if (!ipa) {
        argv.push_back(*run.files.listingB);
        argv.push_back(*run.files.w2);
        return componentJob(run, program, Slot::BackEnd, argv);
    }
    // Only the interprocedural step has this second listing. It takes the argument place the plain
    // back end uses for its own listing, which is why that one is named through the environment
    // below.
    run.files.listingT = listingName(run, "T");
    argv.push_back(*run.files.listingT);
    argv.push_back(*run.files.w2);
    Job job = componentJob(run, program, Slot::IpaCompile, argv);
    // The interprocedural step writes the back end's listing where this names it.
    job.environment.insert(job.environment.begin(), {"ZR_BE_LISTING", *run.files.listingB});
    return job;
}

// A failing checker keeps the back end from running. Its code is cut to 255, the largest exit
// status a process can return: 200 from the checker gives 300 and then 255.
int checkerThenBackEnd(RunState& run, const std::string& source) {
    if (run.options.checkerEnabled) {
        int status = runChecker(run);
        if (status != 0) return status > 255 ? 255 : status;
    }
    return execute(run, backEndJob(run, source));
}

std::string objectFor(RunState& run, const std::string& source) {
    return run.registryObject ? *run.registryObject : outputName(run.options, source, "o");
}

// What ends every front end's arguments: dependency file, object and work files. False when
// the object exists but cannot be written.
bool addObjectArguments(Argv& argv, RunState& run, const std::string& source) {
    if (run.options.makeDependencies) argv.push_back(dependencyOption(run.options, source, "d"));
    const std::string object = objectFor(run, source);
    // Tested before the object is recorded, so a file this run may not write does not get onto the
    // list of compiled objects.
    if (objectBlocked(object)) return false;
    // The object is noted before the front end runs, hence also for a compile that fails later.
    // Recompiles from the registry are left out.
    if (!run.registryRecompileActive) run.files.compiledObjects.push_back(object);
    addWorkFiles(run, argv, object, source);
    return true;
}

// -o and an output directory apply to a step's output only when the step ends the run (`endsRun`).
std::string stepOutputName(const DriverOptions& options, bool endsRun, const std::string& source,
                           const std::string& suffix) {
    std::string result;
    // For src/a.c and suffix "o": -o x.o gives x.o, an output directory out gives a.o inside it,
    // and a step that does not end the run gives a.o in the working directory, whatever the
    // options say.
    if (endsRun && options.outputFile)
        result = *options.outputFile;
    else if (endsRun && options.outputDir)
        result = directoryPrefix(*options.outputDir) + replaceLastSuffix(baseName(source), suffix);
    else
        result = replaceLastSuffix(baseName(source), suffix);
    // Under the C99 personality an output name that is a directory ends the run with code 40,
    // before a component is started with it.
    if (options.c99Personality && isDirectory(result)) fatalMessage(Msg::UnsupportedValue, 40, {std::string("-o")});
    return result;
}

}  // namespace

// Here -o applies only with -c and without -S. In a linking run it names the linked program, and
// an object must not take that name.
std::string outputName(const DriverOptions& options, const std::string& source, const std::string& suffix) {
    return stepOutputName(options, dashC(options) && !dashS(options), source, suffix);
}

// The counterpart for steps whose result is the -S output.
std::string outputNameForS(const DriverOptions& options, const std::string& source, const std::string& suffix) {
    return stepOutputName(options, dashS(options), source, suffix);
}

// A dependency path that is a directory gets a file named after the source in it: a.b.c becomes
// a.b.d, since only the last suffix is dropped. Any other path is used as given.
std::string dependencyOption(const DriverOptions& options, const std::string& source, const std::string& suffix) {
    if (options.dependencyFile) {
        if (isDirectory(*options.dependencyFile)) {
            std::string base = baseName(source);
            auto dot = base.rfind('.');
            if (dot != std::string::npos) base.resize(dot);
            return "-MF" + *options.dependencyFile + "/" + base + "." + suffix;
        }
        return "-MF" + *options.dependencyFile;
    }
    // Without a dependency path the file follows the object: with -c -o x.o the output name is x.o
    // and the result x.d.
    return "-MF" + replaceLastSuffix(outputName(options, source, suffix), suffix);
}

// Prints the name only when there is more than one source. C++, C and ".s" sources count; ".S"
// sources do not add to the sum.
void announceSource(const DriverOptions& options, const std::string& source) {
    const auto& in = options.inputFiles;
    if (in[kCxxSources].size() + in[kCSources].size() + in[kAsmSources].size() > 1)
        std::printf("%s:\n", source.c_str());
}

// Runs the front end and, unless an option ends the work there, the checker and the back end. It
// returns the first failing status, 1 when the object cannot be written and 255 when the front end
// is missing.
int compileCxxFile(RunState& run, const std::string& source) {
    // With -E a source without a dot in its name is passed over and counts as success.
    if (dashE(run.options) && source.find('.') == std::string::npos) return 0;
    Argv argv{baseName(run.options.cppcomp)};
    run.personality = Personality::Cxx;
    announceSource(run.options, source);
    for (const auto& w : runSlotArgs(run, Slot::FrontEnd)) {
        // A recompile from the registry drops the -qinclude options of the current command line.
        if (run.registryRecompileActive && w.starts_with("-qinclude")) continue;
        argv.push_back(w);
    }
    if (run.options.testOptions) argv.push_back(*run.options.testOptions);
    // A registry record's options begin with the separator they use.
    if (run.registryOptions && !run.registryOptions->empty())
        for (const auto& w : splitWords(run.registryOptions->substr(1), (*run.registryOptions)[0])) argv.push_back(w);
    addAsmAsOption(run.options, argv);
    argv.push_back("-qcpp_stdinc=" + run.options.zrcCppStdinc);
    argv.push_back("-qc_stdinc=" + run.options.zrcCStdinc);
    argv.push_back("-qgcc_cpp_stdinc=" + (is64(run.options) ? run.options.gccCppStdinc64 : run.options.gccCppStdinc));
    argv.push_back("-qgcc_c_stdinc=" + (is64(run.options) ? run.options.gccCStdinc64 : run.options.gccCStdinc));
    argv.push_back("-qcomplexgccincl=" + (is64(run.options) ? run.options.complexGccInc64 : run.options.complexGccInc));
    if (!addObjectArguments(argv, run, source)) return 1;
    // The existence test is made only when commands are really run, so a run that does not execute
    // them needs no installed front end.
    if (commandsRun(run.options) && !componentExists(run, run.options.cppcomp, Slot::CxxFrontEnd)) {
        printMessage(Msg::CxxFrontEndMissing, kSevere, {std::string("cppcomp"), run.options.cppcomp});
        return 255;
    }
    int status = runComponent(run, run.options.cppcomp, Slot::CxxFrontEnd, argv);
    if (status != 0) return status;
    // These options want only the front end's work, so success ends here without an object.
    if (optionCount(run.options, Opt::Nc) > 0 || run.options.syntaxOnly || dashE(run.options) || dashP(run.options))
        return 0;
    return checkerThenBackEnd(run, source);
}

// Also serves UPC sources and, with redirectActive set by assembleSources, ".S" sources, for which
// it only preprocesses. Listings are left to the caller, which has to merge or discard them.
int compileCFile(RunState& run, const std::string& source) {
    if (dashE(run.options) && source.find('.') == std::string::npos) return 0;
    Argv argv{baseName(run.options.ccomp)};
    // The personality is state of the run. This method raises it to Cxx but does not set it back,
    // so a C source compiled while it is still Cxx gets the configured extra options too.
    if (run.upcMode) run.personality = Personality::Cxx;
    if (run.personality == Personality::Cxx)
        for (const auto& piece : splitConfiguredList(run.options.zrCcopt)) argv.push_back(piece);
    announceSource(run.options, source);
    if (run.redirectActive) {
        // An assembler source must only be preprocessed; -E is added unless the user's own -E or
        // -P already asks for that.
        if (!dashP(run.options) && !dashE(run.options)) argv.push_back("-E");
        argv.push_back("-qxflag=lang-asm");
    }
    for (const auto& w : runSlotArgs(run, Slot::FrontEnd)) argv.push_back(w);
    addAsmAsOption(run.options, argv);
    argv.push_back("-qc_stdinc=" + run.options.zrcCStdinc);
    argv.push_back("-qgcc_c_stdinc=" + (is64(run.options) ? run.options.gccCStdinc64 : run.options.gccCStdinc));
    argv.push_back("-qcomplexgccincl=" + (is64(run.options) ? run.options.complexGccInc64 : run.options.complexGccInc));
    argv.push_back("-qqop_include_path=" + run.options.qopPath + "/include");
    if (!addObjectArguments(argv, run, source)) return 1;
    Job frontEnd = componentJob(run, run.options.ccomp, Slot::FrontEnd, argv);
    // Captures the preprocessed text in the file that assemblerJob later reads. Under -E
    // redirectStdout is off and the text goes to standard output.
    if (run.redirectActive && run.redirectStdout) frontEnd.stdoutTo = run.redirectPath;
    int status = execute(run, frontEnd);
    if (status != 0) return status;
    if (dashE(run.options) || dashP(run.options) || optionCount(run.options, Opt::Nc) > 0 || run.options.syntaxOnly)
        return 0;
    // For a ".S" source the next step is the assembler, which assembleSources starts itself.
    if (run.redirectActive) return 0;
    return checkerThenBackEnd(run, source);
}

// Takes each source through compile, merging of extra objects, disassembly for -S and merging of
// listings, in that order. A failing source does not stop the ones after it.
void compileSourceLoop(RunState& run, const std::vector<std::string>& sources, CompileKind kind) {
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is needed
    const std::vector<std::string> list = sources;  // the loop may add to the input lists
    for (const auto& source : list) {
        run.files.currentSource = source;
        if (kind != CompileKind::Upc && dashS(run.options) && !dashP(run.options) && !dashE(run.options))
            addRunArg(run, Slot::FrontEnd, "-S");
        if (kind == CompileKind::Upc) {
            // Stays on after the loop, so the run counts as UPC from here on; backEndJob then
            // takes the interprocedural step.
            run.upcMode = true;
            addRunArg(run, Slot::FrontEnd, "-qupc");
            addRunArg(run, Slot::IpaLink, "-qupc");
        }
        // Every source gets a fresh list file, so objects of one source cannot end up in another.
        // The variable must be exported before the compile, as the components read their
        // environment when they start.
        std::string asFile = makeTempFile("zrcAS");
        run.files.currentAsFile = asFile;
        exportVariable(run.options, asFile, "ZR_ASMOBJFILES");
        if (run.options.backendRunsDisassembler)
            exportVariable(run.options, disassemblerCommand(run, run.options.disassembler, source), "ZR_DIS");
        int status = kind == CompileKind::Cxx ? compileCxxFile(run, source) : compileCFile(run, source);
        // The return code is noted before the merge, because a failing partial link ends the run
        // inside mergeExtraObjects.
        noteComponentReturnCode(run, status);
        // Comes before the disassembly, which would otherwise miss the code of the extra objects.
        mergeExtraObjects(run, asFile, source, status);
        run.files.currentAsFile.reset();
        if (status == 0 && dashS(run.options) && !dashP(run.options) && !dashE(run.options) &&
            !run.options.syntaxOnly) {
            // In these cases the back end has already produced the -S output, so it is only marked
            // as done and no disassembler is started.
            bool own = run.options.backendRunsDisassembler || run.options.kazMode ||
                       (kind != CompileKind::Cxx && run.options.kazConfigMode);
            if (own) {
                run.disassemblyDone = true;
            } else {
                keepWorstReturnCode(run, runDisassembler(run, source));
            }
        }
        // Runs after a failed compile too, so that the messages in its listings are kept and the
        // names are cleared for the next source.
        mergeListings(run);
    }
}

// Forgets the listing names in every case but deletes the files only when temporaries are not
// kept. Names left set would let the next merge pick up this source's listings.
void discardListings(RunState& run) {
    const DriverOptions& options = run.options;
    const std::optional<std::string>* names[3] = {&run.files.listingF, &run.files.listingT, &run.files.listingB};
    if (!options.keepTemps) {
        // The result of unlink does not matter: a name is recorded even when no component wrote
        // the file.
        for (auto* name : names)
            if (*name) ::unlink((*name)->c_str());
        if (run.files.listingBase) removeTempFile(options, *run.files.listingBase);
    }
    run.files.listingF.reset();
    run.files.listingB.reset();
    run.files.listingT.reset();
    run.files.listingBase.reset();
}

// Joins the listings in a fixed order: front end, interprocedural step, back end. It needs
// currentSource for the name of the result and always ends by discarding the parts.
void mergeListings(RunState& run) {
    const DriverOptions& options = run.options;
    norda::UniqueFile inputs[3];
    const std::optional<std::string>* names[3] = {&run.files.listingF, &run.files.listingT, &run.files.listingB};
    bool any = false;
    for (int i = 0; i < 3; ++i) {
        // A part that was not written fails to open and is skipped; when all three are missing, no
        // listing file is created.
        if (*names[i]) inputs[i].reset(std::fopen((*names[i])->c_str(), "re"));
        any = any || inputs[i];
    }
    // Without a requested listing the parts are still copied, but to /dev/null.
    std::string listing = "/dev/null";
    if (options.printListing) {
        // The listing goes to the working directory: src/a.c gives a.lst.
        listing = baseName(replaceLastSuffix(run.files.currentSource, "lst"));
        checkListingName(options, listing);
    }
    if (any) {
        norda::UniqueFile out(std::fopen(listing.c_str(), "we"));
        if (!out) {
            // The inputs are closed by hand because fatalMessage ends the run here.
            for (auto& f : inputs) f.reset();
            fatalMessage(Msg::CannotOpenListing, 1, {listing});
        }
        bool writeFailed = false;
        char line[4096];
        for (auto& in : inputs) {
            if (!in || writeFailed) continue;
            // A line longer than the buffer comes in pieces of up to 4095 characters, which are
            // written one after another and so join up again.
            while (std::fgets(line, sizeof line, in.get()) != nullptr) {
                if (std::fputs(line, out.get()) == EOF) {
                    printMessage(Msg::CannotWriteListing, kSevere, {listing});
                    writeFailed = true;
                    break;
                }
            }
        }
        // Closing writes out the last buffered text, so an error such as a full disk may show only
        // here. After an earlier write error the message is not repeated.
        if (!out.close() && !writeFailed) printMessage(Msg::CannotWriteListing, kSevere, {listing});
    }
    // Closes the parts before discardListings removes them.
    for (auto& f : inputs) f.reset();
    discardListings(run);
}

}  // namespace zrc
