// The text reports written at the end of a run.
#pragma once

#include <cstdio>

#include "run.h"

namespace simtally {

void writeProcessorReport(FILE* out, const Run& run);
void writeCacheReport(FILE* out, const Run& run);
void writeVectorCoreReport(FILE* out, const Run& run);

}  // namespace simtally
