// The record stream after the header: the first records and the configuration, then one
// action per record of the monitored CPU until the stream or a signal ends the run.
#pragma once

#include "run.h"

namespace simtally {

// Reads to the end of the run: how it ends (never Next::Record).
Next readRecords(Run& run);

}  // namespace simtally
