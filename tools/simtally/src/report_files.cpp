// Report files are created truncated and never through a planted symbolic link.
#include "report_files.h"

#include <fcntl.h>
#include <unistd.h>

#include "messages.h"

namespace simtally {

namespace {

File openReport(const std::string& name) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        say(stderr, msg::kCannotOpenReport, name.c_str());
        exitProgram(kExitFailure);
    }
    FILE* stream = ::fdopen(fd, "w");
    if (!stream) {
        ::close(fd);
        say(stderr, msg::kCannotOpenReport, name.c_str());
        exitProgram(kExitFailure);
    }
    return File(stream);
}

}  // namespace

std::string reportFileName(const Settings& settings, const char* base) {
    return settings.labelled ? settings.label + "." + base : std::string(base);
}

ReportFiles openReportFiles(const Settings& settings) {
    ReportFiles files;
    files.processor = openReport(reportFileName(settings, kProcessorReport));
    files.vectorCore = openReport(reportFileName(settings, kVectorCoreReport));
    if (settings.cacheLines) files.cache = openReport(reportFileName(settings, kCacheReport));
    if (settings.dumpProfile) files.profile = openReport(reportFileName(settings, kProfileReport));
    return files;
}

}  // namespace simtally
