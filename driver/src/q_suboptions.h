// The -q suboptions: special cases that change the options, and the distribution of
// every other suboption to the components' argument lists.
#pragma once

#include <string>

#include "driver_state.h"

namespace zrc {

// `text` is the suboption behind the dash, beginning with "q".
void handleQSuboption(DriverOptions& options, const std::string& text);
bool needsIpaLinkCopy(const std::string& text);

}  // namespace zrc
