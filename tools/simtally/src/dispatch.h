// What each record kind does to the run's state.
#pragma once

#include "record.h"
#include "run.h"

namespace simtally {

// Acts on one record of the monitored CPU; the records that end the stream end the run.
void dispatchRecord(Run& run, const RecordReader& record);

}  // namespace simtally
