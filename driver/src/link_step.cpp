// The link step: the argument order of plain and interprocedural links (startup objects,
// library directories, inputs, libraries, end objects), and the strip of ".ipa" sections after it.
#include "link_step.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/file_io.h"
#include "support/owned_fd.h"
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

bool set(const char* name) { return attributeSet(name); }

std::optional<std::string> valueWithDefault(const char* name) {
    if (const auto& v = attribute(name)) return v;
    for (const auto& d : kCrtDefaults)
        if (std::string(d.attribute) == name) return std::string(d.path);
    return std::nullopt;
}

// One object: the expanded value as one argument, when configured or defaulted.
void addObject(Argv& argv, const char* name) {
    auto v = valueWithDefault(name);
    if (v && !v->empty()) argv.push_back(*expandGccPath(v));
}

// A list-valued attribute, each comma-separated piece one argument.
void addList(Argv& argv, const char* name, bool expand) {
    const auto& v = attribute(name);
    if (!v) return;
    std::string text = expand ? *expandGccPath(v) : *v;
    for (const auto& piece : splitConfiguredList(text)) argv.push_back(piece);
}

const char* byProfile(const char* plain, const char* m, const char* gp) {
    return g.profileMode == 1 ? m : g.profileMode == 2 ? gp : plain;
}

const char* noehOr(const char* noeh, const char* plain) { return (g.noExceptions && set(noeh)) ? noeh : plain; }

bool kazPicLibs() { return (g.kazMode || g.kazConfigMode) && g.kazPic && g.nordaosVariant; }

void addStartupObjects(Argv& argv) {
    if (!g.sharedObject) {
        if (is64())
            addObject(argv, byProfile("crt_64", "mcrt_64", "gcrt_64"));
        else if (g.rawMode)
            addObject(argv, "crt3");
        else if (g.kazStdMain)
            addObject(argv, "crt2");
        else if (g.noExceptions && set("crt_noeh") && set("mcrt_noeh") && set("gcrt_noeh"))
            addObject(argv, byProfile("crt_noeh", "mcrt_noeh", "gcrt_noeh"));
        else
            addObject(argv, byProfile("crt", "mcrt", "gcrt"));
    }
    if (is64())
        addObject(argv, "crtp_64");
    else
        addObject(argv, noehOr("crtp_noeh", "crtp"));
    if (is64()) {
        addObject(argv, g.staticLink ? "crtbegin_t_64" : g.sharedObject ? "crtbegin_s_64" : "crtbegin_64");
    } else if (g.staticLink) {
        addObject(argv, noehOr("crtbegin_t_noeh", "crtbegin_t"));
    } else if (g.sharedObject) {
        addObject(argv, noehOr("crtbegin_s_noeh", "crtbegin_s"));
    } else {
        addObject(argv, noehOr("crtbegin_noeh", "crtbegin"));
    }
}

void addLibraryDirectories(Argv& argv) {
    if (is64()) {
        addList(argv, "libdirs_64", true);
        addList(argv, "gcc_libdirs_64", true);
        return;
    }
    addList(argv, "libdirs", true);
    if (kazPicLibs() && set("gcc_libdirs_pic"))
        addList(argv, "gcc_libdirs_pic", true);
    else if (g.noExceptions && set("gcc_libdirs_noeh"))
        addList(argv, "gcc_libdirs_noeh", true);
    else
        addList(argv, "gcc_libdirs", true);
}

void addDefaultLibraries(Argv& argv, const RunState& run) {
    if (!g.sharedObject && !g.staticLink) addList(argv, is64() ? "dynlib_64" : "dynlib", false);
    const bool sharedGcc = !g.staticLink && g.sharedLibgcc;
    if (is64()) {
        addList(argv, "libraries_64", true);
        addList(argv, "gcc_libs_64", true);
        if (g.smpEnabled) addList(argv, "smplibraries_64", true);
        if (run.personality == Personality::Cxx) addList(argv, "gcc_cpp_libs_64", true);
        addList(argv, sharedGcc ? "gcc_shared_libs_64" : "gcc_static_libs_64", true);
        addList(argv, "gcc_libs_64", true);
        return;
    }
    if (kazPicLibs() && set("libraries_pic"))
        addList(argv, "libraries_pic", true);
    else if (g.noExceptions && set("libraries_noeh"))
        addList(argv, "libraries_noeh", true);
    else
        addList(argv, "libraries", true);
    addList(argv, "gcc_libs", true);
    if (g.smpEnabled) addList(argv, "smplibraries", true);
    if (run.personality == Personality::Cxx) addList(argv, "gcc_cpp_libs", true);
    addList(argv, sharedGcc ? "gcc_shared_libs" : g.rawMode ? "gcc_static_libs_raw" : "gcc_static_libs", true);
    if (g.kazMode || g.kazConfigMode) addList(argv, "simdmathlibs", true);
    addList(argv, "gcc_libs", true);
}

void addEndObjects(Argv& argv) {
    if (is64()) {
        addObject(argv, "crtsavres_64");
        addObject(argv, g.sharedObject ? "crtend_s_64" : "crtend_64");
        addObject(argv, "crte_64");
        return;
    }
    addObject(argv, "crtsavres");
    addObject(argv, g.sharedObject ? noehOr("crtend_s_noeh", "crtend_s") : noehOr("crtend_noeh", "crtend"));
    addObject(argv, noehOr("crte_noeh", "crte"));
}

// Runs argv without echo; optionally captures standard output. Returns the exit status or -1.
int runQuiet(std::vector<std::string> args, std::string* output) {
    constexpr std::size_t kOutputBound = 64 << 20;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string executable = resolveExecutable(args[0]);
    norda::UniqueFd readEnd, writeEnd;
    if (output) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return -1;
        readEnd.reset(out[0]);
        writeEnd.reset(out[1]);
    }
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        restoreChildSignals();
        if (output) ::dup2(writeEnd.get(), 1);
        ::execv(executable.c_str(), argv.data());
        ::_exit(127);
    }
    if (output) {
        writeEnd.reset();
        (void)norda::readToEnd(readEnd.get(), kOutputBound, *output);
        readEnd.reset();
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string buildLinkArguments(RunState& run, Slot& slot, Argv& argv) {
    if (run.ipaLink && ((g.pdfGiven && g.pdf2Given && g.noIpaGiven) || (g.smpNoopt && !g.kvtMode))) run.ipaLink = false;
    const bool ipa = run.ipaLink;
    std::string program = ipa ? g.ipaProgram : configuredLinkerPath();
    slot = ipa ? Slot::IpaLink : Slot::Linker;
    argv = Argv{baseName(program)};
    if (ipa) {
        argv.push_back("-link");
        if (optionCount(Opt::ShellVerbose) > 0)
            argv.push_back("-V");
        else if (optionCount(Opt::Verbose) > 0)
            argv.push_back("-v");
        for (const auto& w : runSlotArgs(run, Slot::IpaLink)) argv.push_back(w);
    }
    if (!g.kazMode && !g.kazConfigMode) {
        argv.push_back("--eh-frame-hdr");
        if (g.linkerQy) argv.push_back("-Qy");
        if (!g.nordaosVariant)
            argv.push_back(g.yqlTarget ? "-melf32ppctrovs" : is64() ? "-melf64ppc" : "-melf32ppclinux");
    }
    if (g.stripOutput) argv.push_back("-s");
    if (g.sharedObject) {
        if (!is64()) argv.push_back("--bss-plt");
        argv.push_back("-shared");
    } else if (g.staticLink) {
        argv.push_back("-static");
    }
    for (const auto& w : runSlotArgs(run, Slot::Linker)) argv.push_back(w);
    const bool startupAndEnd = g.linkStartupFiles && !g.relocatableLink;
    if (startupAndEnd) addStartupObjects(argv);
    addLibraryDirectories(argv);
    for (const auto& w : is64() ? g.options64 : g.options32) argv.push_back(w);
    for (const auto* inputs : {&g.inputFiles[kLinkInputs], &run.templateObjects}) {
        for (const auto& input : *inputs) {
            if (!ipa && input.size() > 2 && input.starts_with("-o")) {
                argv.push_back("-o");
                argv.push_back(input.substr(2));
            } else {
                argv.push_back(input);
            }
        }
    }
    if (g.linkDefaultLibs && !g.relocatableLink) {
        addList(argv, "optlibraries", false);
        if (g.smpEnabled) addList(argv, is64() ? "smplibraries_64" : "smplibraries", true);
    }
    if (g.sysroot) argv.push_back("--sysroot=" + *g.sysroot);
    if (!g.relocatableLink) {
        if (g.linkDefaultLibs) addDefaultLibraries(argv, run);
        if (g.profileMode == 1 || g.profileMode == 2) addList(argv, is64() ? "proflibs_64" : "proflibs", false);
        if (g.linkDefaultLibs) addList(argv, "libraries2", false);
    }
    if (startupAndEnd) addEndObjects(argv);
    return program;
}

Job linkJob(RunState& run) {
    Slot slot = Slot::Linker;
    Argv argv;
    std::string program = buildLinkArguments(run, slot, argv);
    return componentJob(run, program, slot, std::move(argv));
}

int linkProgram(RunState& run) {
    if (run.personality == Personality::Cxx) {
        int status = runTemplateStep(run);
        if (status != 0) return status;
    }
    return execute(linkJob(run));
}

int countIpaLines(const std::string& listing) {
    int count = 0;
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t nl = listing.find('\n', start);
        if (nl == std::string::npos) nl = listing.size();
        // Any character followed by "ipa", as a basic regular expression ".ipa" matches.
        std::size_t hit = listing.find("ipa", start + 1);
        if (hit != std::string::npos && hit < nl && hit > start) ++count;
        start = nl + 1;
    }
    return count;
}

void stripIpaSections() {
    std::string file = linkOutputName();
    std::string listing;
    runQuiet({g.readelf, "-S", file}, &listing);
    int n = countIpaLines(listing);
    if (n <= 0) return;
    struct stat st {};
    bool haveMode = ::stat(file.c_str(), &st) == 0;
    std::vector<std::string> args = {g.objcopy, "--remove-section", ".ipa"};
    for (int i = 1; i < n; ++i) {
        args.push_back("--remove-section");
        args.push_back(".ipa." + std::to_string(i));
    }
    args.push_back(file);
    std::string temp = makeTempFile("obj");
    args.push_back(temp);
    if (runQuiet(args, nullptr) != 0) return;
    if (haveMode) ::chmod(temp.c_str(), st.st_mode & 07777);
    if (runQuiet({"/bin/mv", temp, file}, nullptr) == 0) forgetTempFile(temp);
}

}  // namespace zrc
