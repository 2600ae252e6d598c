// One line of text per simulator record, for traces.
#pragma once

#include <cstdio>

#include "record.h"

namespace simtally {

// Returns 1 when the record's kind has a text form, else 0 (after an "Unknown tag" line).
int PrintRecord(FILE* out, const RecordReader& record);

}  // namespace simtally
