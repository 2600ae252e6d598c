// Exports of the component environment; each export is echoed like a command under -v and -#.
#include "component_env.h"

#include <cstdlib>
#include <cstring>

#include "attributes.h"
#include "component_run.h"
#include "driver_state.h"

namespace zrc {

// Puts tool paths and message catalogue names into the driver's own environment, which every
// component started later inherits through exec. The exports here go through one function that
// echoes first and then sets the variable, even when commands are only shown. The configured
// linker and assembler are worked out before export, and a job for the back end or interprocedural
// step later overwrites ZR_LINKER with a prefixed path.
void exportVariable(const DriverOptions& options, const std::string& value, const std::string& name) {
    std::string text = name + "=" + value;
    if (echoingCommands(options)) echoCommand(options, "export", {"export", text});
    // setenv keeps its own copy, so a later export of the same name frees nothing of ours.
    ::setenv(name.c_str(), value.c_str(), 1);
}

// A 64-bit run uses "ld_64" only when that attribute is set, and otherwise falls back to "ld"
// before options.linker.
std::string configuredLinkerPath(const DriverOptions& options) {
    const auto& ld = attribute(options, is64(options) && attributeSet(options, "ld_64") ? "ld_64" : "ld");
    if (ld) return *expandGccPath(options, ld);
    return options.linker;
}

std::string configuredAssemblerPath(const DriverOptions& options) {
    const auto& as = attribute(options, is64(options) && attributeSet(options, "as_64") ? "as_64" : "as");
    if (as) return *expandGccPath(options, as);
    return options.assembler;
}

void exportComponentEnv(const DriverOptions& options) {
    exportVariable(options, configuredLinkerPath(options), "ZR_LINKER");
    exportVariable(options, options.disassembler, "ZR_DIS");
    const std::string assembler = configuredAssemblerPath(options);
    exportVariable(options, assembler, "ZR_AS");
    struct Optional {
        const char* attribute;
        const char* variable;
    };
    static constexpr Optional kOptionalExports[] = {
        {"kaz_as", "ZR_AS_KAZ"},
        {"kaz_ld", "ZR_KAZ_LINKER"},
        {"embedkaz", "ZR_EMBED_KAZ"},
        {"kazzrc", "ZR_KAZ_DRIVER"},
    };
    // An attribute that is not configured leaves any inherited value of its variable in place.
    for (const auto& e : kOptionalExports)
        if (const auto& v = attribute(options, e.attribute)) exportVariable(options, *v, e.variable);
    // Without its own setting this repeats the path exported as ZR_AS, already expanded.
    exportVariable(options, options.configuredAsmAs ? *options.configuredAsmAs : assembler, "ZR_ASM_AS");
    exportVariable(options, options.defaultMsgDir, "ZR_DEFMSG");
    exportVariable(options, options.bolt, "ZR_BOLT");
    exportVariable(options, options.artool, "ZR_DRUNQ");
    exportVariable(options, "qopimsg.cat", "ZR_IPAMSG");
    exportVariable(options, options.backend, "ZR_BACKEND");
    exportVariable(options, "qopsmsg.cat", "ZR_BACKENDMSG");
}

}  // namespace zrc
