// Processor detection for -qarch=auto, -qtune=auto and the high optimisation levels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zrc {

std::optional<std::string> readPlatformName();
std::uint32_t readProcessorVersion();

struct ModeFlags {
    bool kvt, qorp, kazConfig, kaz;
};
// The option detection adds, or empty: pure functions of platform, version register and mode.
std::string archAutoOption(const std::optional<std::string>& platform, std::uint32_t pvr, ModeFlags mode);
std::string tuneAutoOption(const std::optional<std::string>& platform, std::uint32_t pvr, ModeFlags mode);

void applyArchAuto();
// Tests on other machines: detection sees this platform name and version register instead.
void overrideProcessorForTests(std::optional<std::string> platform, std::uint32_t pvr);
void applyTuneAuto();

}  // namespace zrc
