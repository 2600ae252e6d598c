// The attribute table of the configuration, "$gcc_path" expansion and the copy of the
// resolved values into the driver state.
#include "attributes.h"

#include <cstdlib>
#include <cstring>

#include "component_env.h"
#include "driver_state.h"
#include "messages.h"
#include "option_table.h"
#include "temp_files.h"
#include "word_lists.h"

namespace zrc {
namespace {

// Every attribute zrc resolves, in lookup order.
constexpr const char* kAttributeNames[] = {
    "options",
    "options32",
    "options32_bmaxdata",
    "options64",
    "cppcomp",
    "cppopt",
    "as",
    "as_64",
    "kaz_as",
    "asopt",
    "ld",
    "ld_64",
    "kaz_ld",
    "embedkaz",
    "ldopt",
    "ldscript_opt",
    "norda_mode",
    "kazzrc",
    "ldargopt",
    "crt",
    "crt_64",
    "mcrt",
    "mcrt_64",
    "gcrt",
    "gcrt_64",
    "csuffix",
    "osuffix",
    "ssuffix",
    "Csuffix",
    "libraries",
    "libraries_64",
    "libraries_pic",
    "libraries_noeh",
    "libraries2",
    "libraries2_64",
    "proflibs",
    "proflibs_64",
    "hdlibs",
    "hdlibs_64",
    "code",
    "cc",
    "munch",
    "inline",
    "cppfilt",
    "codeopt",
    "inlineopt",
    "zrC",
    "ccomp",
    "cpp",
    "cppinc",
    "zrCcopt",
    "dis",
    "bolt",
    "genexports",
    "ipa",
    "zrc_c_stdinc",
    "zrc_cpp_stdinc",
    "modes_configure",
    "defaultmsg",
    "gcc_path",
    "gcc_path_64",
    "gcc_libs",
    "gcc_libs_64",
    "gcc_cpp_libs",
    "gcc_cpp_libs_64",
    "gcc_static_libs",
    "gcc_static_libs_64",
    "gcc_shared_libs",
    "gcc_shared_libs_64",
    "gcc_c_stdinc",
    "gcc_c_stdinc_64",
    "gcc_cpp_stdinc",
    "gcc_cpp_stdinc_64",
    "crt2",
    "crt3",
    "gcc_static_libs_raw",
    "__APPLE_CC__",
    "__GNUC__",
    "__GNUC_MINOR__",
    "__GNUC_PATCHLEVEL__",
    "qop_path",
    "zrc_c_complexgccinc",
    "zrc_c_complexgccinc_64",
    "bigdata",
    "bigdata_shr",
    "gcc_libdirs",
    "gcc_libdirs_64",
    "gcc_libdirs_pic",
    "libdirs",
    "libdirs_64",
    "crtp",
    "crtp_64",
    "crte",
    "crte_64",
    "crtbegin",
    "crtbegin_64",
    "crtbegin_s",
    "crtbegin_s_64",
    "crtbegin_t",
    "crtbegin_t_64",
    "crtend",
    "crtend_64",
    "crtend_s",
    "crtend_s_64",
    "crtsavres",
    "crtsavres_64",
    "dynlib",
    "dynlib_64",
    "zrcmp_path",
    "smplibraries",
    "smplibraries_64",
    "simdmathlibs",
    "optlibraries",
    "palibraries",
    "resexp",
    "os_variant",
    "os_major",
    "os_minor",
    "artool",
    "ldsysroot",
    "objcopy",
    "readelf",
    "ldscript",
    "prxfixup",
    "prxldscript",
    "prxlibgen",
    "crt_noeh",
    "mcrt_noeh",
    "gcrt_noeh",
    "crt2_noeh",
    "crtp_noeh",
    "crte_noeh",
    "crtbegin_noeh",
    "crtbegin_s_noeh",
    "crtbegin_t_noeh",
    "crtend_noeh",
    "crtend_s_noeh",
    "gcc_libdirs_noeh",
    "use",
};
constexpr std::size_t kAttributeCount = sizeof kAttributeNames / sizeof kAttributeNames[0];

std::optional<std::string> values[kAttributeCount];

std::size_t attributeIndex(const char* name) {
    for (std::size_t i = 0; i < kAttributeCount; ++i)
        if (std::strcmp(kAttributeNames[i], name) == 0) return i;
    std::abort();  // a name outside the table is a programming error
}

void copyIfSet(const char* name, std::string& target) {
    if (const auto& v = attribute(name)) target = *v;
}

// Suffix attributes and the suffix-table rows they replace.
struct SuffixAttribute {
    const char* name;
    int row;
};
constexpr SuffixAttribute kSuffixAttributes[] = {
    {"csuffix", 6},
    {"osuffix", 12},
    {"ssuffix", 10},
    {"Csuffix", 3},
};

void applySuffix(const char* name) {
    for (const auto& s : kSuffixAttributes)
        if (std::strcmp(s.name, name) == 0)
            if (const auto& v = attribute(name)) setSuffixText(s.row, *v);
}

}  // namespace

void resolveAttributes(const StanzaChain& chain) {
    for (std::size_t i = 0; i < kAttributeCount; ++i) values[i] = lookupAttribute(kAttributeNames[i], chain);
}

const std::optional<std::string>& attribute(const char* name) { return values[attributeIndex(name)]; }
bool attributeSet(const char* name) { return attribute(name).has_value(); }
void setAttributeForTest(const char* name, std::optional<std::string> value) {
    values[attributeIndex(name)] = std::move(value);
}
void clearAttributes() {
    for (auto& v : values) v.reset();
}

void unquoteAttribute(const char* name) {
    auto& v = values[attributeIndex(name)];
    if (!v) return;
    const std::string& text = *v;
    if (text.empty() || text[0] != '"') fatalMessage(Msg::ValueNotQuoted, 40, {std::string(name), text});
    std::string rest = text.substr(1);
    auto quote = rest.find('"');
    if (quote == std::string::npos || quote != rest.size() - 1)
        fatalMessage(Msg::ValueNotQuoted, 40, {std::string(name), rest});
    v = rest.substr(0, quote);
}

std::optional<std::string> expandGccPath(const std::optional<std::string>& text, std::size_t bufferSize) {
    if (!text) return std::nullopt;
    const std::string& t = *text;
    if (t.size() < 9 || t.find("$gcc_path") == std::string::npos) return t;
    std::string out;
    auto put = [&](const std::string& piece) {
        if (out.size() + piece.size() + 1 > bufferSize) fatalMessage(Msg::OutOfMemory, 250);
        out += piece;
    };
    std::size_t i = 0;
    while (i < t.size()) {
        std::size_t dollar = t.find('$', i);
        if (dollar == std::string::npos) {
            put(t.substr(i));
            break;
        }
        put(t.substr(i, dollar - i));
        if (t.compare(dollar, 12, "$gcc_path_64") == 0) {
            put(attribute("gcc_path_64").value_or(""));
            i = dollar + 12;
        } else if (t.compare(dollar, 9, "$gcc_path") == 0) {
            put(attribute("gcc_path").value_or(""));
            i = dollar + 9;
        } else {
            put("$");
            i = dollar + 1;
        }
    }
    return out;
}

void applyAttributes() {
    // Programs and export values.
    copyIfSet("artool", g.artool);
    copyIfSet("cppcomp", g.cppcomp);
    copyIfSet("as", g.assembler);
    copyIfSet("ld", g.linker);
    // Letter options and linker argument rules.
    for (const char* name : {"cppopt", "asopt", "ldopt", "ldargopt"}) unquoteAttribute(name);
    for (const char* name : {"csuffix", "osuffix", "ssuffix"}) applySuffix(name);
    copyIfSet("dis", g.disassembler);
    for (const char* name : {"codeopt", "inlineopt"}) unquoteAttribute(name);
    copyIfSet("zrC", g.cxxDriver);
    applySuffix("Csuffix");
    copyIfSet("code", g.backend);
    copyIfSet("ccomp", g.ccomp);
    copyIfSet("zrc_c_stdinc", g.zrcCStdinc);
    copyIfSet("zrc_cpp_stdinc", g.zrcCppStdinc);
    copyIfSet("gcc_c_stdinc", g.gccCStdinc);
    copyIfSet("gcc_c_stdinc_64", g.gccCStdinc64);
    copyIfSet("gcc_cpp_stdinc", g.gccCppStdinc);
    copyIfSet("gcc_cpp_stdinc_64", g.gccCppStdinc64);
    copyIfSet("zrc_c_complexgccinc", g.complexGccInc);
    copyIfSet("zrc_c_complexgccinc_64", g.complexGccInc64);
    copyIfSet("defaultmsg", g.defaultMsgDir);
    copyIfSet("qop_path", g.qopPath);
    copyIfSet("zrCcopt", g.zrCcopt);
    // The configured options, parsed before the command line.
    if (const auto& options = attribute("options")) parseConfiguredOptions(Slot::FrontEnd, *options);
    if (const auto& v = attribute("options32")) g.options32 = splitPlain(*v);
    if (const auto& v = attribute("options32_bmaxdata")) g.options32Bmaxdata = splitPlain(*v);
    if (const auto& v = attribute("options64")) g.options64 = splitPlain(*v);
    copyIfSet("ipa", g.ipaProgram);
    copyIfSet("bolt", g.bolt);
    if (const auto& v = attribute("ldsysroot")) g.sysroot = *v;
    copyIfSet("objcopy", g.objcopy);
    copyIfSet("readelf", g.readelf);
    exportComponentEnv(g);
    if (const auto& mode = attribute("norda_mode")) {
        const char* option = nullptr;
        if (mode->starts_with("kaz")) {
            g.kazMode = g.kazConfigMode = true;
            option = "-qnorda_mode=kaz";
        } else if (mode->starts_with("qorp")) {
            g.qorpMode = g.qorpConfigMode = true;
            option = "-qnorda_mode=qorp";
        } else if (mode->starts_with("kvt")) {
            g.kvtMode = g.smpEnabled = g.overlayEnabled = true;
            option = "-qnorda_mode=kvt";
        }
        if (option != nullptr)
            for (Slot slot : {Slot::FrontEnd, Slot::IpaCompile, Slot::IpaLink}) addComponentArg(slot, option);
    }
}

void applyGnuVersionAndOsVariant() {
    const auto& major = attribute("__GNUC__");
    const auto& minor = attribute("__GNUC_MINOR__");
    const auto& patch = attribute("__GNUC_PATCHLEVEL__");
    if (major && minor && patch) {
        long ma = std::strtol(major->c_str(), nullptr, 10);
        long mi = std::strtol(minor->c_str(), nullptr, 10);
        bool supported = (ma == 3 && mi >= 2 && mi <= 5) || (ma == 4 && (mi == 0 || mi == 1));
        if (!supported) printMessage(Msg::GnuVersionUnsupported, kWarning);
        addComponentArg(Slot::FrontEnd, "-qgnu_version=" + *major + "." + *minor + "." + *patch);
    }
    const auto& variant = attribute("os_variant");
    if (variant && *variant == "nordaos") g.nordaosVariant = true;
    const auto& osMajor = attribute("os_major");
    const auto& osMinor = attribute("os_minor");
    if (variant && osMajor && osMinor) {
        std::string opt = "-qosvar=" + *variant + "." + *osMajor + "." + *osMinor;
        addComponentArg(Slot::FrontEnd, opt);
        addComponentArg(Slot::IpaLink, opt);
        auto& c = slotArgs(Slot::FrontEnd);
        c.insert(c.begin(), c.back());
        c.pop_back();
    }
}

}  // namespace zrc
