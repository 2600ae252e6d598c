// The link step: the argument order of plain and interprocedural links (startup objects,
// library directories, inputs, libraries, end objects), and the strip of ".ipa" sections after it.
#include "link_step.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "attributes.h"
#include "component_env.h"
#include "component_run.h"
#include "driver_state.h"
#include "file_names.h"
#include "option_table.h"
#include "temp_files.h"
#include "templates.h"
#include "word_lists.h"

namespace zrc {
namespace {

// Startup objects that have built-in defaults.
struct CrtDefault {
    const char* attribute;
    const char* path;
};
constexpr CrtDefault kCrtDefaults[] = {
    {"crt", "/lib/crt0.o"},       {"mcrt", "/lib/mcrt0.o"},       {"gcrt", "/lib/gcrt0.o"},
    {"crt_64", "/lib/crt0_64.o"}, {"mcrt_64", "/lib/mcrt0_64.o"}, {"gcrt_64", "/lib/gcrt0_64.o"},
};

std::optional<std::string> valueWithDefault(const DriverOptions& o, const char* name) {
    // A configured value wins even when it is empty, and addObject then adds nothing; the built-in
    // path is used only when the attribute has no value at all.
    if (const auto& v = attribute(o, name)) return v;
    for (const auto& d : kCrtDefaults)
        if (std::string(d.attribute) == name) return std::string(d.path);
    return std::nullopt;
}

// One object: the expanded value as one argument, when configured or defaulted.
void addObject(const DriverOptions& o, Argv& argv, const char* name) {
    auto v = valueWithDefault(o, name);
    // The test comes before the expansion because the result is dereferenced without a further
    // check.
    if (v && !v->empty()) argv.push_back(*expandGccPath(o, v));
}

// A list-valued attribute, each comma-separated piece one argument.
void addList(const DriverOptions& o, Argv& argv, const char* name, bool expand) {
    const auto& v = attribute(o, name);
    if (!v) return;
    std::string text = expand ? *expandGccPath(o, v) : *v;
    for (const auto& piece : splitConfiguredList(text)) argv.push_back(piece);
}

// Chooses by profileMode: 1 takes `m`, 2 takes `gp`, any other value takes `plain`.
const char* byProfile(const DriverOptions& o, const char* plain, const char* m, const char* gp) {
    return o.profileMode == 1 ? m : o.profileMode == 2 ? gp : plain;
}

// The "_noeh" attribute is used only when exceptions are off and it is configured; otherwise the
// plain name is used, so a configuration without such variants still links.
const char* noehOr(const DriverOptions& o, const char* noeh, const char* plain) {
    return (o.noExceptions && attributeSet(o, noeh)) ? noeh : plain;
}

bool kazPicLibs(const DriverOptions& o) { return (o.kazMode || o.kazConfigMode) && o.kazPic && o.nordaosVariant; }

void addStartupObjects(const DriverOptions& o, Argv& argv) {
    // A shared object gets none of these first objects. For the rest the order of the tests
    // decides: 64-bit comes before rawMode, rawMode before kazStdMain, and that before the "_noeh"
    // set. That set needs all three attributes configured, though one is used, so changing the
    // profile mode cannot land on an unset name.
    if (!o.sharedObject) {
        if (is64(o))
            addObject(o, argv, byProfile(o, "crt_64", "mcrt_64", "gcrt_64"));
        else if (o.rawMode)
            addObject(o, argv, "crt3");
        else if (o.kazStdMain)
            addObject(o, argv, "crt2");
        else if (o.noExceptions && attributeSet(o, "crt_noeh") && attributeSet(o, "mcrt_noeh") &&
                 attributeSet(o, "gcrt_noeh"))
            addObject(o, argv, byProfile(o, "crt_noeh", "mcrt_noeh", "gcrt_noeh"));
        else
            addObject(o, argv, byProfile(o, "crt", "mcrt", "gcrt"));
    }
    // From here on shared objects take part too: "crtp" and then one "crtbegin" variant follow
    // whatever was added above.
    if (is64(o))
        addObject(o, argv, "crtp_64");
    else
        addObject(o, argv, noehOr(o, "crtp_noeh", "crtp"));
    if (is64(o)) {
        addObject(o, argv, o.staticLink ? "crtbegin_t_64" : o.sharedObject ? "crtbegin_s_64" : "crtbegin_64");
    } else if (o.staticLink) {
        addObject(o, argv, noehOr(o, "crtbegin_t_noeh", "crtbegin_t"));
    } else if (o.sharedObject) {
        addObject(o, argv, noehOr(o, "crtbegin_s_noeh", "crtbegin_s"));
    } else {
        addObject(o, argv, noehOr(o, "crtbegin_noeh", "crtbegin"));
    }
}

void addLibraryDirectories(const DriverOptions& o, Argv& argv) {
    if (is64(o)) {
        addList(o, argv, "libdirs_64", true);
        addList(o, argv, "gcc_libdirs_64", true);
        return;
    }
    addList(o, argv, "libdirs", true);
    // One of three lists is added, never a mix: the PIC directories come before the "_noeh" ones,
    // and each is taken only if configured, with "gcc_libdirs" as the fallback.
    if (kazPicLibs(o) && attributeSet(o, "gcc_libdirs_pic"))
        addList(o, argv, "gcc_libdirs_pic", true);
    else if (o.noExceptions && attributeSet(o, "gcc_libdirs_noeh"))
        addList(o, argv, "gcc_libdirs_noeh", true);
    else
        addList(o, argv, "gcc_libdirs", true);
}

void addDefaultLibraries(const DriverOptions& o, Argv& argv, const RunState& run) {
    // Only a dynamically linked executable names the dynamic linker list, and its text is passed
    // without path expansion.
    if (!o.sharedObject && !o.staticLink) addList(o, argv, is64(o) ? "dynlib_64" : "dynlib", false);
    // A static link takes the static GCC libraries even when sharedLibgcc is left at its default
    // of true.
    const bool sharedGcc = !o.staticLink && o.sharedLibgcc;
    if (is64(o)) {
        addList(o, argv, "libraries_64", true);
        addList(o, argv, "gcc_libs_64", true);
        if (o.smpEnabled) addList(o, argv, "smplibraries_64", true);
        // The run's personality is tested, not the options', because a C++ or UPC compile earlier
        // in the run can have changed it.
        if (run.personality == Personality::Cxx) addList(o, argv, "gcc_cpp_libs_64", true);
        addList(o, argv, sharedGcc ? "gcc_shared_libs_64" : "gcc_static_libs_64", true);
        // The list is given a second time because the linker searches an archive where it stands
        // on the command line; symbols first needed by the lists in between can still be found
        // here.
        addList(o, argv, "gcc_libs_64", true);
        return;
    }
    if (kazPicLibs(o) && attributeSet(o, "libraries_pic"))
        addList(o, argv, "libraries_pic", true);
    else if (o.noExceptions && attributeSet(o, "libraries_noeh"))
        addList(o, argv, "libraries_noeh", true);
    else
        addList(o, argv, "libraries", true);
    addList(o, argv, "gcc_libs", true);
    if (o.smpEnabled) addList(o, argv, "smplibraries", true);
    if (run.personality == Personality::Cxx) addList(o, argv, "gcc_cpp_libs", true);
    // rawMode matters only for the static choice; with the shared libraries selected it is not
    // consulted.
    addList(o, argv, sharedGcc ? "gcc_shared_libs" : o.rawMode ? "gcc_static_libs_raw" : "gcc_static_libs", true);
    if (o.kazMode || o.kazConfigMode) addList(o, argv, "simdmathlibs", true);
    addList(o, argv, "gcc_libs", true);
}

// The counterpart of addStartupObjects, called last so that these objects close the command line.
// "crtsavres" has no "_noeh" variant, while "crtend" and "crte" choose theirs separately.
void addEndObjects(const DriverOptions& o, Argv& argv) {
    if (is64(o)) {
        addObject(o, argv, "crtsavres_64");
        addObject(o, argv, o.sharedObject ? "crtend_s_64" : "crtend_64");
        addObject(o, argv, "crte_64");
        return;
    }
    addObject(o, argv, "crtsavres");
    addObject(o, argv, o.sharedObject ? noehOr(o, "crtend_s_noeh", "crtend_s") : noehOr(o, "crtend_noeh", "crtend"));
    addObject(o, argv, noehOr(o, "crte_noeh", "crte"));
}

}  // namespace

// Appends strictly in command-line order, which the linker depends on: flags, startup objects,
// directories, inputs, libraries, end objects. `slot` and `argv` are overwritten, whatever they
// held.
std::string buildLinkArguments(const DriverOptions& o, RunState& run, Slot& slot, Argv& argv) {
    // IPA is dropped when both profile options and a no-IPA request were given, or for smpNoopt
    // outside kvtMode. The decision is stored in `run`, so later readers see which link really
    // took place.
    if (run.ipaLink && ((o.pdfGiven && o.pdf2Given && o.noIpaGiven) || (o.smpNoopt && !o.kvtMode))) run.ipaLink = false;
    const bool ipa = run.ipaLink;
    std::string program = ipa ? o.ipaProgram : configuredLinkerPath(o);
    slot = ipa ? Slot::IpaLink : Slot::Linker;
    argv = Argv{baseName(program)};
    if (ipa) {
        argv.push_back("-link");
        // At most one verbosity flag is passed, and ShellVerbose wins over Verbose.
        if (optionCount(o, Opt::ShellVerbose) > 0)
            argv.push_back("-V");
        else if (optionCount(o, Opt::Verbose) > 0)
            argv.push_back("-v");
        for (const auto& w : runSlotArgs(run, Slot::IpaLink)) argv.push_back(w);
    }
    if (!o.kazMode && !o.kazConfigMode) {
        argv.push_back("--eh-frame-hdr");
        if (o.linkerQy) argv.push_back("-Qy");
        // yqlTarget is tested before the address mode, so it fixes the emulation even for a 64-bit
        // link.
        if (!o.nordaosVariant)
            argv.push_back(o.yqlTarget ? "-melf32ppctrovs" : is64(o) ? "-melf64ppc" : "-melf32ppclinux");
    }
    if (o.stripOutput) argv.push_back("-s");
    // With both flags set, "-shared" is passed and "-static" is not.
    if (o.sharedObject) {
        if (!is64(o)) argv.push_back("--bss-plt");
        argv.push_back("-shared");
    } else if (o.staticLink) {
        argv.push_back("-static");
    }
    // The Linker slot's words are added to the interprocedural link as well, after that step's own
    // IpaLink words.
    for (const auto& w : runSlotArgs(run, Slot::Linker)) argv.push_back(w);
    // A relocatable link produces an object to be linked again, so startup objects, libraries and
    // end objects are left for the final link.
    const bool startupAndEnd = o.linkStartupFiles && !o.relocatableLink;
    if (startupAndEnd) addStartupObjects(o, argv);
    addLibraryDirectories(o, argv);
    for (const auto& w : is64(o) ? o.options64 : o.options32) argv.push_back(w);
    const std::vector<std::string>& templateObjects = run.templateObjects;
    for (const auto* inputs : {&o.inputFiles[kLinkInputs], &templateObjects}) {
        for (const auto& input : *inputs) {
            // addLinkOption stores words unsplit, so a joined "-oprog" is divided into "-o" and
            // "prog" here for the plain linker; the interprocedural step receives it whole.
            if (!ipa && input.size() > 2 && input.starts_with("-o")) {
                argv.push_back("-o");
                argv.push_back(input.substr(2));
            } else {
                argv.push_back(input);
            }
        }
    }
    if (o.linkDefaultLibs && !o.relocatableLink) {
        // These come ahead of the default libraries, so they are searched first. With SMP on, the
        // SMP list appears here and again inside addDefaultLibraries.
        addList(o, argv, "optlibraries", false);
        if (o.smpEnabled) addList(o, argv, is64(o) ? "smplibraries_64" : "smplibraries", true);
    }
    if (o.sysroot) argv.push_back("--sysroot=" + *o.sysroot);
    if (!o.relocatableLink) {
        if (o.linkDefaultLibs) addDefaultLibraries(o, argv, run);
        // Profile libraries depend only on the profile mode and are added even when the default
        // libraries are turned off; "libraries2" stays behind them.
        if (o.profileMode == 1 || o.profileMode == 2) addList(o, argv, is64(o) ? "proflibs_64" : "proflibs", false);
        if (o.linkDefaultLibs) addList(o, argv, "libraries2", false);
    }
    if (startupAndEnd) addEndObjects(o, argv);
    return program;
}

Job linkJob(const DriverOptions& o, RunState& run) {
    Slot slot = Slot::Linker;
    Argv argv;
    std::string program = buildLinkArguments(o, run, slot, argv);
    return componentJob(run, program, slot, std::move(argv));
}

int linkProgram(const DriverOptions& o, RunState& run) {
    if (run.personality == Personality::Cxx) {
        // This must precede linkJob, which reads run.templateObjects while building the arguments.
        // A nonzero status is returned at once and nothing is linked.
        int status = runTemplateStep(run);
        if (status != 0) return status;
    }
    return execute(run, linkJob(o, run));
}

// Counts each line at most once, however often it matches: two lines holding ".ipa" and ".ipa.1"
// give 2. stripIpaSections derives the section names from this number.
int countIpaLines(const std::string& listing) {
    int count = 0;
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t nl = listing.find('\n', start);
        // A last line without a newline ends at the end of the text.
        if (nl == std::string::npos) nl = listing.size();
        // Any character followed by "ipa", as a basic regular expression ".ipa" matches.
        std::size_t hit = listing.find("ipa", start + 1);
        // The search runs past the line's end, so a hit beyond `nl` belongs to a later line and is
        // counted when `start` gets there.
        if (hit != std::string::npos && hit < nl && hit > start) ++count;
        start = nl + 1;
    }
    return count;
}

void stripIpaSections(const DriverOptions& o) {
    std::string file = linkOutputName(o);
    std::string listing;
    runQuietly(o, {o.readelf, "-S", file}, &listing);
    int n = countIpaLines(listing);
    // With no matching line, including an empty listing, the output file is left untouched.
    if (n <= 0) return;
    struct stat st {};
    // The mode is read before the file is replaced, because the temporary file that takes its
    // place has a mode of its own.
    bool haveMode = ::stat(file.c_str(), &st) == 0;
    std::vector<std::string> args = {o.objcopy, "--remove-section", ".ipa"};
    // The sections are taken to be numbered without gaps after the plain one: n = 3 removes
    // ".ipa", ".ipa.1" and ".ipa.2".
    for (int i = 1; i < n; ++i) {
        args.push_back("--remove-section");
        args.push_back(".ipa." + std::to_string(i));
    }
    args.push_back(file);
    // objcopy writes to a temporary file, so when it fails the linked output is still the complete
    // original.
    std::string temp = makeTempFile("obj");
    args.push_back(temp);
    if (runQuietly(o, args, nullptr) != 0) return;
    // The mask drops the file-type bits of st_mode and keeps the permission, set-id and sticky
    // bits.
    if (haveMode) ::chmod(temp.c_str(), st.st_mode & 07777);
    // The temporary name is forgotten only once the move has succeeded; after a failed move it
    // stays registered.
    if (runQuietly(o, {"/bin/mv", temp, file}, nullptr) == 0) forgetTempFile(temp);
}

}  // namespace zrc
