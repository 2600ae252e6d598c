// Processor detection for -qarch=auto, -qtune=auto and the high optimisation levels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "driver_state.h"

namespace zrc {

std::optional<std::string> readPlatformName();
std::uint32_t readProcessorVersion();

struct ModeFlags {
    bool kvt, qorp, kazConfig, kaz;
};
// The option detection adds, or empty: pure functions of platform, version register and mode.
std::string archAutoOption(const std::optional<std::string>& platform, std::uint32_t pvr, ModeFlags mode);
std::string tuneAutoOption(const std::optional<std::string>& platform, std::uint32_t pvr, ModeFlags mode);

// The option detection adds for the machine (or `options.processorForTests`), to the front end and IPA link.
void applyArchAuto(DriverOptions& options);
void applyTuneAuto(DriverOptions& options);

}  // namespace zrc
