// Processor detection: the platform name from the auxiliary vector and the processor version
// register pick the -qarch/-qtune value for the current code-generation mode.
#include "processor_detect.h"

#include <cstdlib>
#include <sys/auxv.h>

#include "driver_state.h"

namespace zrc {
namespace {

constexpr std::uint32_t kVdqVersion = 0x00703000;

// Option per mode (kvt, qorp, kaz), for the vdq variant and the other one.
struct DetectRow {
    const char* vdq;
    const char* other;
};
constexpr DetectRow kArchRows[] = {
    {"-qarch=nordavdq", "-qarch=norda"},
    {"-qarch=ndzqorp", "-qarch=ndzqorp"},
    {"-qarch=vdq", "-qarch=ndzkaz"},
};
constexpr DetectRow kTuneRows[] = {
    {"-qtune=nordavdq", "-qtune=norda"},
    {"-qtune=ndzqorp", "-qtune=ndzqorp"},
    {"-qtune=vdq", "-qtune=ndzkaz"},
};

std::string detect(const DetectRow (&rows)[3], const std::optional<std::string>& platform, std::uint32_t pvr,
                   ModeFlags mode) {
    if (!platform || *platform != "ppc-norda-dz") return "";
    bool vdq = pvr == kVdqVersion;
    int row = mode.kvt ? 0 : mode.qorp ? 1 : (mode.kazConfig || mode.kaz) ? 2 : -1;
    if (row < 0) return "";
    return vdq ? rows[row].vdq : rows[row].other;
}

void apply(DriverOptions& o, const DetectRow (&rows)[3]) {
    if (o.autoConfig == 0) return;
    const ProcessorIdentity machine =
        o.processorForTests.value_or(ProcessorIdentity{readPlatformName(), readProcessorVersion()});
    std::string option =
        detect(rows, machine.platform, machine.version, ModeFlags{o.kvtMode, o.qorpMode, o.kazConfigMode, o.kazMode});
    if (option.empty()) return;
    addComponentArg(o, Slot::FrontEnd, option);
    addComponentArg(o, Slot::IpaLink, option);
}

}  // namespace

std::optional<std::string> readPlatformName() {
    // The kernel's AT_PLATFORM entry, as the C library has already found it on the initial stack.
    auto value = ::getauxval(AT_PLATFORM);
    if (value == 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(value));
}

std::uint32_t readProcessorVersion() {
#if defined(__powerpc__) || defined(__powerpc64__)
    std::uint32_t pvr;
    asm volatile("mfpvr %0" : "=r"(pvr));
    return pvr;
#else
    return 0;
#endif
}

std::string archAutoOption(const std::optional<std::string>& platform, std::uint32_t pvr, ModeFlags mode) {
    return detect(kArchRows, platform, pvr, mode);
}
std::string tuneAutoOption(const std::optional<std::string>& platform, std::uint32_t pvr, ModeFlags mode) {
    return detect(kTuneRows, platform, pvr, mode);
}

void applyArchAuto(DriverOptions& options) { apply(options, kArchRows); }
void applyTuneAuto(DriverOptions& options) { apply(options, kTuneRows); }

}  // namespace zrc
