// Names, opening and closing of the report files.
#pragma once

#include <string>
#include <vector>

#include "run.h"

namespace simtally {

// The base name of each report, before the optional label.
inline constexpr char kProcessorReport[] = "simtally_ppc.out";
inline constexpr char kVectorCoreReport[] = "simtally_zelq.out";
inline constexpr char kCacheReport[] = "simtally_cache.out";
inline constexpr char kProfileReport[] = "simtally_iprof.out";

std::string reportFileName(const Settings& settings, const char* base);
// Opens the reports the settings ask for, in order, leaving what they hold; false after the
// message naming the first that cannot be opened.
bool openReportFiles(const Settings& settings, ReportFiles& files);
// Empties the open reports, just before the run's reports are written into them.
void emptyReportFiles(ReportFiles& files);

struct ReportFailure {
    std::string name;
    int error;  // errno value
};
// Closes every open report; the ones that could not be written completely, in order.
std::vector<ReportFailure> closeReportFiles(ReportFiles& files);

}  // namespace simtally
