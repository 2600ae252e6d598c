// Report files are opened at the start (created when missing, never through a planted symbolic
// link) but emptied only when the run's reports are written, so that a run that fails keeps the
// reports of the run before. Every write to them is checked, so that a report cut short (a full
// disk, a size limit) is not taken for done.
#include "report_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/file_io.h"

#include "messages.h"

namespace simtally {

namespace {

// The stream's output goes through here so that the error of the first failed write is kept
// with its errno, which the buffered stream itself would lose.
ssize_t writeToSink(void* cookie, const char* bytes, size_t size) {
    auto* sink = static_cast<ReportSink*>(cookie);
    if (norda::writeAll(sink->fd.get(), bytes, size)) return static_cast<ssize_t>(size);
    if (sink->error == 0) sink->error = errno;
    errno = sink->error;
    return 0;
}

int closeSink(void* cookie) {
    auto* sink = static_cast<ReportSink*>(cookie);
    if (!sink->fd.close() && errno != EINTR && sink->error == 0) sink->error = errno;
    return sink->error == 0 ? 0 : -1;
}

bool openReport(const std::string& name, ReportFile& file) {
    norda::UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) {
        file.name = name;
        file.sink = std::make_unique<ReportSink>();
        file.sink->fd = std::move(fd);
        cookie_io_functions_t io{};
        io.write = writeToSink;
        io.close = closeSink;
        file.stream.reset(::fopencookie(file.sink.get(), "w", io));
        if (file.stream) return true;
    }
    say(stderr, msg::kCannotOpenReport, name.c_str());
    return false;
}

// Closes one report; the errno of what kept it from being written completely, or 0.
int closeReport(ReportFile& file) {
    FILE* stream = file.stream.release();
    bool flagged = std::ferror(stream) != 0;
    bool closed = std::fclose(stream) == 0;
    int error = file.sink->error;
    if (error == 0 && (flagged || !closed)) error = EIO;
    return error;
}

}  // namespace

std::string reportFileName(const Settings& settings, const char* base) {
    return settings.labelled ? settings.label + "." + base : std::string(base);
}

bool openReportFiles(const Settings& settings, ReportFiles& files) {
    return openReport(reportFileName(settings, kProcessorReport), files.processor) &&
           openReport(reportFileName(settings, kVectorCoreReport), files.vectorCore) &&
           (!settings.cacheLines || openReport(reportFileName(settings, kCacheReport), files.cache)) &&
           (!settings.dumpProfile || openReport(reportFileName(settings, kProfileReport), files.profile));
}

void emptyReportFiles(ReportFiles& files) {
    for (ReportFile* file : {&files.processor, &files.vectorCore, &files.cache, &files.profile}) {
        if (!*file) continue;
        if (::ftruncate(file->sink->fd.get(), 0) != 0 && file->sink->error == 0) file->sink->error = errno;
    }
}

std::vector<ReportFailure> closeReportFiles(ReportFiles& files) {
    std::vector<ReportFailure> failures;
    for (ReportFile* file : {&files.processor, &files.vectorCore, &files.cache, &files.profile}) {
        if (!*file) continue;
        if (int error = closeReport(*file)) failures.push_back({file->name, error});
    }
    return failures;
}

}  // namespace simtally
