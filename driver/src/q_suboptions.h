// The -q suboptions: special cases that change the driver state, and the distribution of
// every other suboption to the components' argument lists.
#pragma once

#include <string>

namespace zrc {

// `text` is the suboption behind the dash, beginning with "q".
void handleQSuboption(const std::string& text);
bool needsIpaLinkCopy(const std::string& text);

}  // namespace zrc
