// What each record kind does to the run's state.
#pragma once

#include "record.h"
#include "run.h"

namespace simtally {

// Acts on one record of the monitored CPU: Next::Record, or how the record ends the run.
Next dispatchRecord(Run& run, const RecordReader& record);

}  // namespace simtally
