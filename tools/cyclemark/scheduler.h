// The timing model: issue cycles, dual issue and result readiness of every instruction under
// straight-line execution.
#pragma once

#include <span>

#include "line_parser.h"
#include "messages.h"

namespace cyclemark {

// Fills address, earliest, issue, end and dual of every instruction and branch in `lines`;
// directives move the location counter, other lines are passed over.
void scheduleLines(std::span<LineRecord> lines, const WarningSink& warn);

}  // namespace cyclemark
