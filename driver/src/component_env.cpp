// Exports of the component environment; each export is echoed like a command under -v and -#.
#include "component_env.h"

#include <cstdlib>
#include <cstring>

#include "attributes.h"
#include "component_run.h"
#include "driver_state.h"

namespace zrc {

void exportVariable(const std::string& value, const std::string& name) {
    std::string text = name + "=" + value;
    if (echoingCommands()) echoCommand("export", {"export", text});
    // setenv keeps its own copy, so a later export of the same name frees nothing of ours.
    ::setenv(name.c_str(), value.c_str(), 1);
}

std::string configuredLinkerPath() {
    const auto& ld = attribute(is64() && attributeSet("ld_64") ? "ld_64" : "ld");
    if (ld) return *expandGccPath(ld);
    return g.linker;
}

std::string configuredAssemblerPath() {
    const auto& as = attribute(is64() && attributeSet("as_64") ? "as_64" : "as");
    if (as) return *expandGccPath(as);
    return g.assembler;
}

void exportComponentEnv() {
    exportVariable(configuredLinkerPath(), "ZR_LINKER");
    exportVariable(g.disassembler, "ZR_DIS");
    const std::string assembler = configuredAssemblerPath();
    exportVariable(assembler, "ZR_AS");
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
    for (const auto& e : kOptionalExports)
        if (const auto& v = attribute(e.attribute)) exportVariable(*v, e.variable);
    exportVariable(g.configuredAsmAs ? *g.configuredAsmAs : assembler, "ZR_ASM_AS");
    exportVariable(g.defaultMsgDir, "ZR_DEFMSG");
    exportVariable(g.bolt, "ZR_BOLT");
    exportVariable(g.artool, "ZR_DRUNQ");
    exportVariable("qopimsg.cat", "ZR_IPAMSG");
    exportVariable(g.backend, "ZR_BACKEND");
    exportVariable("qopsmsg.cat", "ZR_BACKENDMSG");
}

}  // namespace zrc
