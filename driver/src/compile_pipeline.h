// The per-source compile: front ends, checker, back end or interprocedural step, listings.
#pragma once

#include <string>
#include <vector>

#include "driver_state.h"

namespace zrc {

enum class CompileKind { Cxx, C, Upc };

// With more than one source to compile or assemble, each one's name comes before its output.
void announceSource(const DriverOptions& options, const std::string& source);
void compileSourceLoop(RunState& run, const std::vector<std::string>& sources, CompileKind kind);
int compileCxxFile(RunState& run, const std::string& source);
int compileCFile(RunState& run, const std::string& source);
std::string outputName(const DriverOptions& options, const std::string& source, const std::string& suffix);
std::string outputNameForS(const DriverOptions& options, const std::string& source, const std::string& suffix);
std::string dependencyOption(const DriverOptions& options, const std::string& source, const std::string& suffix);
void mergeListings(RunState& run);
// Removes the listing files of the current compile without writing a listing.
void discardListings(RunState& run);

}  // namespace zrc
