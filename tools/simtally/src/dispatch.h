// What each record kind does to the run's state.
#pragma once

#include "record.h"
#include "run.h"

namespace simtally {

// Clears every counter; done when the configuration is taken.
void clearCounters(Run& run);
// Puts the current cycle into a sample, merging samples when the run outgrows them.
void selectSample(Run& run);
// Acts on one record of the monitored CPU; the records that end the stream end the run.
void dispatchRecord(Run& run, const RecordReader& record);

}  // namespace simtally
