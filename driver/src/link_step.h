// The link: plain linker or the interprocedural link step, and the removal of ".ipa" sections.
#pragma once

#include <string>
#include <vector>

#include "component_run.h"
#include "driver_state.h"

namespace zrc {

// The template step (C++) and then the link job.
int linkProgram(const DriverOptions& options, RunState& run);
// The linker, or the interprocedural link step when IPA is on.
Job linkJob(const DriverOptions& options, RunState& run);
// Builds the link's argument vector into `argv`; returns the program to run and its slot.
std::string buildLinkArguments(const DriverOptions& options, RunState& run, Slot& slot, Argv& argv);
void stripIpaSections(const DriverOptions& options);
// Lines of readelf's section listing that name an ".ipa" section.
int countIpaLines(const std::string& listing);

}  // namespace zrc
