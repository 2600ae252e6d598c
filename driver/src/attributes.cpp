// The attribute table of the configuration, "$gcc_path" expansion and the copy of the
// resolved values into the options.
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
// Also the length attributeValues is given: row i of the name table and element i of that vector
// belong together.
constexpr std::size_t kAttributeCount = sizeof kAttributeNames / sizeof kAttributeNames[0];

// Gives the table row, which is also the position in attributeValues. The comparison is exact, so
// "csuffix" and "Csuffix" are two different rows.
std::size_t attributeIndex(const char* name) {
    for (std::size_t i = 0; i < kAttributeCount; ++i)
        if (std::strcmp(kAttributeNames[i], name) == 0) return i;
    std::abort();  // a name outside the table is a programming error
}

// Attributes copied as they stand into the option of the same meaning.
struct CopiedAttribute {
    const char* name;
    // A pointer to member, so the table can name only fields that are plain std::string; list and
    // flag attributes are handled one by one in applyAttributes.
    std::string DriverOptions::*field;
};
// An unset attribute leaves its field alone, so a value the options already hold survives. The
// include directories of both address modes are copied, because the compile steps choose between
// them only later.
constexpr CopiedAttribute kCopiedAttributes[] = {
    {"artool", &DriverOptions::artool},
    {"cppcomp", &DriverOptions::cppcomp},
    {"as", &DriverOptions::assembler},
    {"ld", &DriverOptions::linker},
    {"dis", &DriverOptions::disassembler},
    {"zrC", &DriverOptions::cxxDriver},
    {"code", &DriverOptions::backend},
    {"ccomp", &DriverOptions::ccomp},
    {"zrc_c_stdinc", &DriverOptions::zrcCStdinc},
    {"zrc_cpp_stdinc", &DriverOptions::zrcCppStdinc},
    {"gcc_c_stdinc", &DriverOptions::gccCStdinc},
    {"gcc_c_stdinc_64", &DriverOptions::gccCStdinc64},
    {"gcc_cpp_stdinc", &DriverOptions::gccCppStdinc},
    {"gcc_cpp_stdinc_64", &DriverOptions::gccCppStdinc64},
    {"zrc_c_complexgccinc", &DriverOptions::complexGccInc},
    {"zrc_c_complexgccinc_64", &DriverOptions::complexGccInc64},
    {"defaultmsg", &DriverOptions::defaultMsgDir},
    {"qop_path", &DriverOptions::qopPath},
    {"zrCcopt", &DriverOptions::zrCcopt},
    {"ipa", &DriverOptions::ipaProgram},
    {"bolt", &DriverOptions::bolt},
    {"objcopy", &DriverOptions::objcopy},
    {"readelf", &DriverOptions::readelf},
};

// Suffix attributes and the suffix-table rows they replace.
struct SuffixAttribute {
    const char* name;
    // Used directly as an index into suffixTexts, so a change in the order of that table has to be
    // repeated in the rows below.
    int row;
};
constexpr SuffixAttribute kSuffixAttributes[] = {
    {"csuffix", 6},
    {"osuffix", 12},
    {"ssuffix", 10},
    {"Csuffix", 3},
};

// A name without a row here, or an attribute that is unset, changes nothing.
void applySuffix(DriverOptions& options, const char* name) {
    for (const auto& s : kSuffixAttributes)
        if (std::strcmp(s.name, name) == 0)
            if (const auto& v = attribute(options, name)) options.suffixTexts[s.row] = *v;
}

}  // namespace

// Has to run before applyAttributes, which works only on the values stored here. The assign drops
// whatever an earlier call or setAttribute left, so values set by hand must be set after this
// call.
void resolveAttributes(DriverOptions& options, const StanzaChain& chain) {
    options.attributeValues.assign(kAttributeCount, std::nullopt);
    for (std::size_t i = 0; i < kAttributeCount; ++i)
        options.attributeValues[i] = lookupAttribute(options.configuration, kAttributeNames[i], chain);
}

// Before resolveAttributes the vector is empty and every table name reads as unset. The result
// refers into the vector itself: a later resolve can invalidate it, and setAttribute can change
// the value behind it. A name outside the table aborts even when nothing is resolved yet, as the
// row is looked up first.
const std::optional<std::string>& attribute(const DriverOptions& options, const char* name) {
    static const std::optional<std::string> unset;
    const std::size_t index = attributeIndex(name);
    return index < options.attributeValues.size() ? options.attributeValues[index] : unset;
}
bool attributeSet(const DriverOptions& options, const char* name) { return attribute(options, name).has_value(); }
void setAttribute(DriverOptions& options, const char* name, std::optional<std::string> value) {
    // Lets a value be set without a prior resolve: the vector grows to full length, existing
    // values stay and the other rows are unset.
    if (options.attributeValues.size() < kAttributeCount) options.attributeValues.resize(kAttributeCount);
    options.attributeValues[attributeIndex(name)] = std::move(value);
}

// Takes off exactly one pair of quotes, which must enclose the whole value. It is not repeatable:
// a second call on the same value finds no opening quote and ends the run. Unset attributes are
// left alone.
void unquoteAttribute(DriverOptions& options, const char* name) {
    if (options.attributeValues.size() < kAttributeCount) return;
    auto& v = options.attributeValues[attributeIndex(name)];
    if (!v) return;
    const std::string& text = *v;
    if (text.empty() || text[0] != '"') fatalMessage(Msg::ValueNotQuoted, 40, {std::string(name), text});
    std::string rest = text.substr(1);
    // The first quote after the opening one has to be the last character. For "abc" the rest is
    // abc" with the quote at 3 of 4 characters, which passes; for "a"b" it stands at 1 of 4 and
    // the value is refused.
    auto quote = rest.find('"');
    if (quote == std::string::npos || quote != rest.size() - 1)
        fatalMessage(Msg::ValueNotQuoted, 40, {std::string(name), rest});
    // rest is a separate string, so replacing the value does not touch the text being read.
    v = rest.substr(0, quote);
}

// Copies the text from left to right and puts in the attribute values at each name; an unset
// attribute counts as empty. Inserted values are not searched again, so a "$gcc_path" inside one
// of them stays as it is.
std::optional<std::string> expandGccPath(const DriverOptions& options, const std::optional<std::string>& text,
                                         std::size_t bufferSize) {
    if (!text) return std::nullopt;
    const std::string& t = *text;
    // 9 is the length of "$gcc_path". Text without that name comes back unchanged and is not
    // measured against bufferSize.
    if (t.size() < 9 || t.find("$gcc_path") == std::string::npos) return t;
    std::string out;
    auto put = [&](const std::string& piece) {
        // The extra 1 keeps room for a terminating zero, so the default size of 2048 allows at
        // most 2047 characters of result.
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
        // The longer name is tried first because "$gcc_path" is its prefix; in the other order
        // "$gcc_path_64/lib" would become the 32-bit path followed by "_64/lib".
        if (t.compare(dollar, 12, "$gcc_path_64") == 0) {
            put(attribute(options, "gcc_path_64").value_or(""));
            i = dollar + 12;
        } else if (t.compare(dollar, 9, "$gcc_path") == 0) {
            put(attribute(options, "gcc_path").value_or(""));
            i = dollar + 9;
        } else {
            // Some other dollar sign is kept, and the search goes on right behind it, so
            // "$$gcc_path" gives a "$" followed by the path.
            put("$");
            i = dollar + 1;
        }
    }
    return out;
}

// The order matters: copied values come first and the letter options lose their quotes before the
// configured options are parsed. resolveAttributes must have run, and a second call without a
// fresh resolve would fail on the quotes already removed.
void applyAttributes(DriverOptions& o) {
    // Programs, directories and export values; the configured options parsed after them may set
    // some of these again.
    for (const auto& copy : kCopiedAttributes)
        if (const auto& v = attribute(o, copy.name)) o.*copy.field = *v;
    // Letter options, linker argument rules and suffixes.
    for (const char* name : {"cppopt", "asopt", "ldopt", "ldargopt", "codeopt", "inlineopt"}) unquoteAttribute(o, name);
    for (const char* name : {"csuffix", "osuffix", "ssuffix", "Csuffix"}) applySuffix(o, name);
    // The configured options, parsed before the command line.
    if (const auto& options = attribute(o, "options")) parseConfiguredOptions(o, Slot::FrontEnd, *options);
    // The lists for each address mode are only split into words here and not parsed.
    if (const auto& v = attribute(o, "options32")) o.options32 = splitPlain(*v);
    if (const auto& v = attribute(o, "options32_bmaxdata")) o.options32Bmaxdata = splitPlain(*v);
    if (const auto& v = attribute(o, "options64")) o.options64 = splitPlain(*v);
    if (const auto& v = attribute(o, "ldsysroot")) o.sysroot = *v;
    exportComponentEnv(o);
    // Only the beginning of the value is compared, so a longer value starting with "kaz" selects
    // that mode too. A value with none of the three beginnings sets no flag and adds no option.
    if (const auto& mode = attribute(o, "norda_mode")) {
        const char* option = nullptr;
        if (mode->starts_with("kaz")) {
            o.kazMode = o.kazConfigMode = true;
            option = "-qnorda_mode=kaz";
        } else if (mode->starts_with("qorp")) {
            o.qorpMode = o.qorpConfigMode = true;
            option = "-qnorda_mode=qorp";
        } else if (mode->starts_with("kvt")) {
            // smpEnabled also makes backEndJob choose the interprocedural compile step instead of
            // the plain back end.
            o.kvtMode = o.smpEnabled = o.overlayEnabled = true;
            option = "-qnorda_mode=kvt";
        }
        if (option != nullptr)
            for (Slot slot : {Slot::FrontEnd, Slot::IpaCompile, Slot::IpaLink}) addComponentArg(o, slot, option);
    }
}

// The version option needs all three GNU attributes and the OS option all three OS attributes;
// with one missing that option is left out. The NordaOS flag depends on os_variant alone.
void applyGnuVersionAndOsVariant(DriverOptions& o) {
    const auto& major = attribute(o, "__GNUC__");
    const auto& minor = attribute(o, "__GNUC_MINOR__");
    const auto& patch = attribute(o, "__GNUC_PATCHLEVEL__");
    if (major && minor && patch) {
        long ma = std::strtol(major->c_str(), nullptr, 10);
        long mi = std::strtol(minor->c_str(), nullptr, 10);
        // Accepts 3.2 to 3.5, 4.0 and 4.1. Another version only brings a warning: 4.3.2 is still
        // passed on as -qgnu_version=4.3.2.
        bool supported = (ma == 3 && mi >= 2 && mi <= 5) || (ma == 4 && (mi == 0 || mi == 1));
        if (!supported) printMessage(Msg::GnuVersionUnsupported, kWarning);
        addComponentArg(o, Slot::FrontEnd, "-qgnu_version=" + *major + "." + *minor + "." + *patch);
    }
    const auto& variant = attribute(o, "os_variant");
    if (variant && *variant == "nordaos") o.nordaosVariant = true;
    const auto& osMajor = attribute(o, "os_major");
    const auto& osMinor = attribute(o, "os_minor");
    if (variant && osMajor && osMinor) {
        std::string opt = "-qosvar=" + *variant + "." + *osMajor + "." + *osMinor;
        addComponentArg(o, Slot::FrontEnd, opt);
        addComponentArg(o, Slot::IpaLink, opt);
        // Moves the option just appended to the front of the front end's arguments: a, b, -qosvar
        // becomes -qosvar, a, b. In the IPA link slot it stays where it was added.
        auto& c = slotArgs(o, Slot::FrontEnd);
        c.insert(c.begin(), c.back());
        c.pop_back();
    }
}

}  // namespace zrc
