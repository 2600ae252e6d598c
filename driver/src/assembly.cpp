// Assembly of ".S" and ".s" sources with the flags of each mode, the -S disassembly, the partial
// link that folds a back end's extra objects into the source's object, and the -qsaveopt files.
#include "assembly.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <unistd.h>

#include "support/file_io.h"
#include "support/owned_fd.h"
#include "compile_pipeline.h"
#include "component_env.h"
#include "component_run.h"
#include "driver_state.h"
#include "file_names.h"
#include "messages.h"
#include "option_table.h"
#include "temp_files.h"
#include "word_lists.h"

namespace zrc {

// Both strings are written only into the -qsaveopt version file, by writeSaveOptFiles below.
const char* const kProductLine = "Norda kit C/C++ compiler driver zrc, version 0.9";
const char* const kDriverVersionLine = "Driver Version: 00.09(C/C++) Level: 070907";

namespace {

// The back end's list of extra objects names a few files; more than this is no such list.
constexpr std::size_t kListBound = 16 << 20;

// The -o file wins over the output directory, and the directory over the working directory. Only
// the last two build a name, from the source's base name with the suffix "s".
std::string disassemblyOutput(const DriverOptions& options, const std::string& source) {
    if (options.outputFile) return *options.outputFile;
    std::string name = replaceLastSuffix(baseName(source), "s");
    return options.outputDir ? directoryPrefix(*options.outputDir) + name : withDotSlash(name);
}

// Ignores -o and the output directory on purpose: under -S outputName leaves both out, so the back
// end's object lies in the working directory under the source's base name, and this must arrive at
// the same name.
std::string disassemblyInput(const std::string& source) {
    return withDotSlash(replaceLastSuffix(baseName(source), "o"));
}

// strchr also matches the terminating zero of its set, so trailing NUL bytes go along with the
// white space. Leading and inner blanks stay, as a file name may hold them.
std::string trimRight(std::string s) {
    while (!s.empty() && std::strchr(" \t\r\n\f\v", s.back())) s.pop_back();
    return s;
}

}  // namespace

// Has to run before assemblerJob, which reads the assembler slot when it builds the arguments. The
// kaz modes get no flags at all; otherwise one address-mode flag comes first and the machine flags
// follow it.
void appendAssemblerFlags(RunState& run) {
    if (run.options.kazMode || run.options.kazConfigMode) return;
    if (is64(run.options)) {
        addRunArg(run, Slot::Assembler, "-a64");
        if (run.options.qorpMode) {
            addRunArg(run, Slot::Assembler, "-mnorda");
            addRunArg(run, Slot::Assembler, "-maltivec");
        } else {
            addRunArg(run, Slot::Assembler, "-mppc64");
        }
        return;
    }
    // The NordaOS variant takes -a64 even when the run is not in 64-bit mode, so this flag does
    // not simply mirror is64.
    addRunArg(run, Slot::Assembler, run.options.nordaosVariant ? "-a64" : "-a32");
    if (run.options.qorpMode) {
        if (run.options.nordaosVariant) {
            addRunArg(run, Slot::Assembler, "-mnordaoslv2");
        } else {
            addRunArg(run, Slot::Assembler, "-mnorda");
            addRunArg(run, Slot::Assembler, "-maltivec");
        }
    } else {
        addRunArg(run, Slot::Assembler, "-mppc64");
    }
}

// Only builds the job; the caller executes it. The object is always named after the original
// source, even when the text comes from the redirect file.
Job assemblerJob(RunState& run, const std::string& source) {
    const std::string assembler = configuredAssemblerPath(run.options);
    Argv argv{baseName(assembler)};
    argv.push_back("-o");
    argv.push_back(outputName(run.options, source, "o"));
    for (const auto& w : runSlotArgs(run, Slot::Assembler)) argv.push_back(w);
    // While redirectActive is set, the assembler must read the preprocessed text, not the ".S"
    // source, whose directives it could not handle.
    argv.push_back(withDotSlash(run.redirectActive ? run.redirectPath : source));
    announceSource(run.options, source);
    return componentJob(run, assembler, Slot::Assembler, argv);
}

// Works in two passes: ".S" sources go through compileCFile for preprocessing and then to the
// assembler, ".s" sources straight to the assembler. A failing source does not stop the loop; the
// worst return code is kept. With -S there is nothing to do.
void assembleSources(RunState& run) {
    if (dashS(run.options)) return;
    const auto capitalS = run.options.inputFiles[kCapitalSSources];
    for (const auto& source : capitalS) {
        run.files.currentSource = source;
        run.redirectActive = true;
        std::string s0 = makeTempFile("zrcS0");
        // Beside s0 the redirect file is in the private directory, which the clean-up removes whole.
        if (dashP(run.options) && !dashE(run.options))
            run.redirectPath = replaceLastSuffix(baseName(source), "i");
        else
            run.redirectPath = s0 + ".s";
        // With -E the preprocessed text belongs on the driver's own standard output, so it is not
        // captured in the redirect file.
        run.redirectStdout = !dashE(run.options);
        int status = compileCFile(run, source);
        // compileCFile has set up listing names for this source, but no back end ran and nothing
        // is merged, so they are dropped before the next source starts.
        discardListings(run);
        // Capturing ends here, while redirectActive stays on until after the assembler, because
        // assemblerJob still picks its input by it.
        run.redirectStdout = false;
        appendAssemblerFlags(run);
        if (status == 0 && !dashP(run.options) && !dashE(run.options) && !run.options.syntaxOnly)
            status = execute(run, assemblerJob(run, source));
        run.redirectActive = false;
        // Under -P the ".i" file is the result the user asked for and stays; under -E no redirect
        // file was captured.
        if (!dashP(run.options) && !dashE(run.options)) removeTempFile(run.options, run.redirectPath);
        removeTempFile(run.options, s0);
        keepWorstReturnCode(run, status);
    }
    // These options end the run after preprocessing or checking, and a ".s" source needs neither
    // step.
    if (dashE(run.options) || dashP(run.options) || run.options.syntaxOnly) return;
    const auto asmSources = run.options.inputFiles[kAsmSources];
    for (const auto& source : asmSources) {
        run.files.currentSource = source;
        appendAssemblerFlags(run);
        int status = execute(run, assemblerJob(run, source));
        keepWorstReturnCode(run, status);
    }
}

// Disassembles the object left by the compile. The flag is set before the run, so it tells that
// the step was tried, not that it succeeded. The object is only an intermediate under -S and goes
// after success; after a failure it is left in place.
int runDisassembler(RunState& run, const std::string& source) {
    run.disassemblyDone = true;
    Argv argv{baseName(run.options.disassembler)};
    for (const auto& w : runSlotArgs(run, Slot::Disassembler)) argv.push_back(w);
    argv.push_back("-o");
    argv.push_back(disassemblyOutput(run.options, source));
    std::string object = disassemblyInput(source);
    argv.push_back(object);
    int status = execute(run, componentJob(run, run.options.disassembler, Slot::Disassembler, argv));
    if (status != 0)
        printMessage(Msg::DisassemblyFailed, kSevere, {source});
    else
        removeTempFile(run.options, object);
    return status;
}

// Makes one double-quoted shell word: a$b becomes "a\$b". The text is walked by whole characters
// with the multibyte state carried along, since in encodings such as Shift-JIS the second byte of
// a character can equal a backslash, and escaping it would damage the name.
std::string quoteArgument(const std::string& text) {
    std::string out = "\"";
    std::mbstate_t state{};
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t len = characterLength(text, i, state);
        // '$' and '`' are escaped too, so that a shell running the command does not expand them.
        if (len == 1 && std::strchr("\"\\$`", text[i]) != nullptr) out += '\\';
        out.append(text, i, len);
        i += len;
    }
    return out + "\"";
}

// The text form of the command runDisassembler executes, with the arguments in the same order;
// compileSourceLoop exports it for the back end. Slot words go in as they stand, only the two file
// names are quoted.
std::string disassemblerCommand(RunState& run, const std::string& disassembler, const std::string& source) {
    std::string cmd = *componentPath(run, disassembler, Slot::Disassembler);
    for (const auto& w : runSlotArgs(run, Slot::Disassembler)) cmd += " " + w;
    cmd += " -o";
    cmd += " " + quoteArgument(disassemblyOutput(run.options, source));
    cmd += " " + quoteArgument(disassemblyInput(source));
    return cmd;
}

// The list file holds one object name on each line. After a failed compile the named objects are
// just removed; after a good one they are linked into the source's object. The list file itself
// goes in both cases. A failing link or move ends the whole run with 255.
void mergeExtraObjects(RunState& run, const std::string& listFile, const std::string& source, int status) {
    std::vector<std::string> files;
    int fd = tempFileDescriptor(listFile);
    // The descriptor's offset may stand anywhere, so reading starts with a rewind. Without a
    // descriptor or a rewind the list counts as empty.
    if (fd >= 0 && ::lseek(fd, 0, SEEK_SET) == 0) {
        std::string data;
        (void)norda::readToEnd(fd, kListBound, data);
        std::size_t start = 0;
        while (start < data.size()) {
            std::size_t nl = data.find('\n', start);
            // A last line without a newline counts too: for "a.o\nb.o" the second search finds
            // nothing, nl becomes 7, "b.o" is taken and start = 8 ends the loop.
            if (nl == std::string::npos) nl = data.size();
            std::string line = trimRight(data.substr(start, nl - start));
            if (!line.empty()) files.push_back(line);
            start = nl + 1;
        }
    }
    if (status != 0) {
        for (const auto& f : files) removeTempFile(run.options, f);
    } else if (!run.options.syntaxOnly && !files.empty()) {
        std::string object = outputName(run.options, source, "o");
        // The source's object is an input of this link, so the output needs a file of its own and
        // replaces the object only once the link has succeeded.
        std::string partial = makeTempFile("zrcAS");
        Argv argv{baseName(run.options.cxxDriver)};
        argv.push_back(object);
        for (const auto& f : files) argv.push_back(f);
        // Both modes are named, so that an inherited OBJECT_MODE cannot change the partial link.
        argv.push_back(is64(run.options) ? "-q64" : "-q32");
        argv.push_back("-r");
        argv.push_back("-o");
        argv.push_back(partial);
        if (runComponent(run, run.options.cxxDriver, Slot::Scratch, argv) != 0) cleanupAndExit(255);
        // mv also works when the temporary file and the object lie on different file systems,
        // where a plain rename fails.
        argv = Argv{"/bin/mv"};
        argv.push_back(partial);
        argv.push_back(object);
        if (runComponent(run, "/bin/mv", Slot::Scratch, argv) != 0) cleanupAndExit(255);
        // The file has moved, so its old name must leave the clean-up list.
        forgetTempFile(partial);
        for (const auto& f : files) removeTempFile(run.options, f);
    }
    removeTempFile(run.options, listFile);
}

namespace {

// One work file for the front end: made, remembered for the clean-up, written, then named by `option`.
template <class Write>
void writeFrontEndFile(DriverOptions& options, std::optional<std::string>& file, const char* prefix, const char* option,
                       Write write) {
    const std::string path = makeTempFile(prefix);
    // Recorded before the open, so that the clean-up knows the file even when the open fails.
    file = path;
    norda::UniqueFile f(std::fopen(path.c_str(), "we"));
    if (!f) {
        printMessage(Msg::CannotCreateFile, kSevere);
        return;
    }
    write(f.get());
    // Closing flushes the buffered text; the front end must find the file complete when it reads
    // it.
    f.reset();
    addComponentArg(options, Slot::FrontEnd, option + path);
}

}  // namespace

// The first file holds the command words, each followed by one space and without quoting; the
// second holds the version lines.
void writeSaveOptFiles(DriverOptions& options, EndOfRunFiles& files, const std::vector<std::string>& argv) {
    writeFrontEndFile(options, files.saveOptFile, "optf.", "-qsaveoptfile=", [&](FILE* f) {
        for (const auto& w : argv) std::fprintf(f, "%s ", w.c_str());
    });
    writeFrontEndFile(options, files.saveVersionFile, "version.", "-qsaveversionfile=", [](FILE* f) {
        // "@(#)" is the marker the what utility searches for; the middle line carries it with no
        // version text.
        std::fprintf(f, "@(#)version %s\n@(#)version  \n@(#)version %s", kProductLine, kDriverVersionLine);
    });
}

}  // namespace zrc
