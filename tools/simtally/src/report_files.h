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
// Makes the reports the settings ask for, in order, when missing (never through a symbolic link),
// leaving what they hold; false after the message naming the first that cannot be opened.
bool openReportFiles(const Settings& settings, ReportFiles& files);

// Starts writing a report under a temporary name beside it; false with errno set.
bool beginReport(ReportFile& file);
// Puts the report in place of the earlier one once written completely; when it could not be, the
// earlier one stays and the errno of what went wrong is returned (else 0).
int finishReport(ReportFile& file);

struct ReportFailure {
    std::string name;
    int error;  // errno value
};

}  // namespace simtally
