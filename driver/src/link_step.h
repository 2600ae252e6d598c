// The link: plain linker or the interprocedural link step, and the removal of ".ipa" sections.
#pragma once

#include <string>
#include <vector>

#include "driver_state.h"

namespace zrc {

int linkProgram();
// Builds the link's argument list into the scratch list; returns the program to run and its slot.
std::string buildLinkArguments(Slot& slot);
void stripIpaSections();
// Lines of readelf's section listing that name an ".ipa" section.
int countIpaLines(const std::string& listing);

}  // namespace zrc
