// Fuzz target of zrc's template registry reader: the records of a registry file, traced, and the
// recompile that a complete record asks for shown as with "-#" (nothing is run).
//
// Input: one byte of switches (bit 0: trace), then the registry file.
#include <cstddef>
#include <cstdint>

#include "fuzz_files.h"
#include "option_table.h"
#include "templates.h"
#include "zrc_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    fuzz::MemoryFile registry(data + 1, size - 1);
    fuzz::startZrcRun("zrC");
    zrc::DriverOptions options;
    options.personality = zrc::Personality::Cxx;
    options.templateRegistryFile = registry.path();
    zrc::setOptionCount(options, zrc::Opt::ShowOnly, 1);
    options.registryTrace = data[0] & 1;
    zrc::RunState run(options);
    run.personality = zrc::Personality::Cxx;
    // A run has its three work files from the start; under "-#" only their names are shown.
    run.files.w0 = "zrcW0";
    run.files.w1 = "zrcW1";
    run.files.w2 = "zrcW2";
    zrc::setExitRun(&run);
    try {
        (void)zrc::handleTemplateRegistryRecompile(run);
    } catch (const fuzz::ZrcExit&) {}
    zrc::setExitRun(nullptr);
    return 0;
}
