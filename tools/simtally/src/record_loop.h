// The record stream after the header: the first records and the configuration, then one
// action per record of the monitored CPU until the stream or a signal ends the run.
#pragma once

#include "run.h"

namespace simtally {

// Never returns: every way out of the stream goes through WriteReports or a fatal exit.
[[noreturn]] void readRecords(Run& run);

}  // namespace simtally
