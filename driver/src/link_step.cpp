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
void addObject(const char* name) {
    auto v = valueWithDefault(name);
    if (v && !v->empty()) scratchAdd(*expandGccPath(v));
}

// A list-valued attribute, each comma-separated piece one argument.
void addList(const char* name, bool expand) {
    const auto& v = attribute(name);
    if (!v) return;
    std::string text = expand ? *expandGccPath(v) : *v;
    for (const auto& piece : splitConfiguredList(text)) scratchAdd(piece);
}

const char* byProfile(const char* plain, const char* m, const char* gp) {
    return g.profileMode == 1 ? m : g.profileMode == 2 ? gp : plain;
}

const char* noehOr(const char* noeh, const char* plain) { return (g.noExceptions && set(noeh)) ? noeh : plain; }

bool kazPicLibs() { return (g.kazMode || g.kazConfigMode) && g.kazPic && g.nordaosVariant; }

void addStartupObjects() {
    if (!g.sharedObject) {
        if (is64())
            addObject(byProfile("crt_64", "mcrt_64", "gcrt_64"));
        else if (g.rawMode)
            addObject("crt3");
        else if (g.kazStdMain)
            addObject("crt2");
        else if (g.noExceptions && set("crt_noeh") && set("mcrt_noeh") && set("gcrt_noeh"))
            addObject(byProfile("crt_noeh", "mcrt_noeh", "gcrt_noeh"));
        else
            addObject(byProfile("crt", "mcrt", "gcrt"));
    }
    if (is64())
        addObject("crtp_64");
    else
        addObject(noehOr("crtp_noeh", "crtp"));
    if (is64()) {
        addObject(g.staticLink ? "crtbegin_t_64" : g.sharedObject ? "crtbegin_s_64" : "crtbegin_64");
    } else if (g.staticLink) {
        addObject(noehOr("crtbegin_t_noeh", "crtbegin_t"));
    } else if (g.sharedObject) {
        addObject(noehOr("crtbegin_s_noeh", "crtbegin_s"));
    } else {
        addObject(noehOr("crtbegin_noeh", "crtbegin"));
    }
}

void addLibraryDirectories() {
    if (is64()) {
        addList("libdirs_64", true);
        addList("gcc_libdirs_64", true);
        return;
    }
    addList("libdirs", true);
    if (kazPicLibs() && set("gcc_libdirs_pic"))
        addList("gcc_libdirs_pic", true);
    else if (g.noExceptions && set("gcc_libdirs_noeh"))
        addList("gcc_libdirs_noeh", true);
    else
        addList("gcc_libdirs", true);
}

void addDefaultLibraries() {
    if (!g.sharedObject && !g.staticLink) addList(is64() ? "dynlib_64" : "dynlib", false);
    const bool sharedGcc = !g.staticLink && g.sharedLibgcc;
    if (is64()) {
        addList("libraries_64", true);
        addList("gcc_libs_64", true);
        if (g.smpEnabled) addList("smplibraries_64", true);
        if (g.personality == Personality::Cxx) addList("gcc_cpp_libs_64", true);
        addList(sharedGcc ? "gcc_shared_libs_64" : "gcc_static_libs_64", true);
        addList("gcc_libs_64", true);
        return;
    }
    if (kazPicLibs() && set("libraries_pic"))
        addList("libraries_pic", true);
    else if (g.noExceptions && set("libraries_noeh"))
        addList("libraries_noeh", true);
    else
        addList("libraries", true);
    addList("gcc_libs", true);
    if (g.smpEnabled) addList("smplibraries", true);
    if (g.personality == Personality::Cxx) addList("gcc_cpp_libs", true);
    addList(sharedGcc ? "gcc_shared_libs" : g.rawMode ? "gcc_static_libs_raw" : "gcc_static_libs", true);
    if (g.kazMode || g.kazConfigMode) addList("simdmathlibs", true);
    addList("gcc_libs", true);
}

void addEndObjects() {
    if (is64()) {
        addObject("crtsavres_64");
        addObject(g.sharedObject ? "crtend_s_64" : "crtend_64");
        addObject("crte_64");
        return;
    }
    addObject("crtsavres");
    addObject(g.sharedObject ? noehOr("crtend_s_noeh", "crtend_s") : noehOr("crtend_noeh", "crtend"));
    addObject(noehOr("crte_noeh", "crte"));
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

std::string buildLinkArguments(Slot& slot) {
    if (g.ipaEnabled && ((g.pdfGiven && g.pdf2Given && g.noIpaGiven) || (g.smpNoopt && !g.kvtMode)))
        g.ipaEnabled = false;
    const bool ipa = g.ipaEnabled;
    std::string program = ipa ? g.ipaProgram : (g.linker = configuredLinkerPath());
    slot = ipa ? Slot::IpaLink : Slot::Linker;
    scratchReset(baseName(program));
    if (ipa) {
        scratchAdd("-link");
        if (optionCount(Opt::ShellVerbose) > 0)
            scratchAdd("-V");
        else if (optionCount(Opt::Verbose) > 0)
            scratchAdd("-v");
        for (const auto& w : slotArgs(Slot::IpaLink)) scratchAdd(w);
    }
    if (!g.kazMode && !g.kazConfigMode) {
        scratchAdd("--eh-frame-hdr");
        if (g.linkerQy) scratchAdd("-Qy");
        if (!g.nordaosVariant) scratchAdd(g.yqlTarget ? "-melf32ppctrovs" : is64() ? "-melf64ppc" : "-melf32ppclinux");
    }
    if (g.stripOutput) scratchAdd("-s");
    if (g.sharedObject) {
        if (!is64()) scratchAdd("--bss-plt");
        scratchAdd("-shared");
    } else if (g.staticLink) {
        scratchAdd("-static");
    }
    for (const auto& w : slotArgs(Slot::Linker)) scratchAdd(w);
    const bool startupAndEnd = g.linkStartupFiles && !g.relocatableLink;
    if (startupAndEnd) addStartupObjects();
    addLibraryDirectories();
    for (const auto& w : is64() ? g.options64 : g.options32) scratchAdd(w);
    for (const auto& input : g.inputFiles[kLinkInputs]) {
        if (!ipa && input.size() > 2 && input.starts_with("-o")) {
            scratchAdd("-o");
            scratchAdd(input.substr(2));
        } else {
            scratchAdd(input);
        }
    }
    if (g.linkDefaultLibs && !g.relocatableLink) {
        addList("optlibraries", false);
        if (g.smpEnabled) addList(is64() ? "smplibraries_64" : "smplibraries", true);
    }
    if (g.sysroot) scratchAdd("--sysroot=" + *g.sysroot);
    if (!g.relocatableLink) {
        if (g.linkDefaultLibs) addDefaultLibraries();
        if (g.profileMode == 1 || g.profileMode == 2) addList(is64() ? "proflibs_64" : "proflibs", false);
        if (g.linkDefaultLibs) addList("libraries2", false);
    }
    if (startupAndEnd) addEndObjects();
    return program;
}

Job linkJob() {
    Slot slot = Slot::Linker;
    std::string program = buildLinkArguments(slot);
    return componentJob(program, slot);
}

int linkProgram() {
    if (g.personality == Personality::Cxx) {
        int status = runTemplateStep();
        if (status != 0) return status;
    }
    return execute(linkJob());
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
