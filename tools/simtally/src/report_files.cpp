// Report files are made at the start (when missing, never through a planted symbolic link) but
// replaced only when the run's reports are written: each is written under a temporary name and
// renamed over the earlier one once complete, so that a run that fails, or a report cut short (a
// full disk, a size limit), leaves the earlier report as it was.
#include "report_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/file_io.h"

#include "messages.h"

namespace simtally {

namespace {

// The temporary's name takes this much of the report's, so that it fits wherever the report's does.
constexpr size_t kTemporaryNameBytes = 64;

// The stream's output goes through here so that the error of the first failed write is kept
// with its errno, which the buffered stream itself would lose.
ssize_t writeToSink(void* cookie, const char* bytes, size_t size) {
    auto* sink = static_cast<ReportSink*>(cookie);
    if (norda::writeAll(sink->fd, bytes, size)) return static_cast<ssize_t>(size);
    if (sink->error == 0) sink->error = errno;
    errno = sink->error;
    return 0;
}

// The descriptor stays the replacement's, which syncs and renames it.
int closeSink(void* cookie) { return static_cast<ReportSink*>(cookie)->error == 0 ? 0 : -1; }

bool openReport(const std::string& name, ReportFile& file) {
    norda::UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    struct stat st {};
    if (fd && ::fstat(fd.get(), &st) == 0) {
        file.name = name;
        file.mode = st.st_mode & 07777;
        file.wanted = true;
        return true;
    }
    say(stderr, msg::kCannotOpenReport, name.c_str());
    return false;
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

bool beginReport(ReportFile& file) {
    norda::ReplacementOptions options;
    options.mode = file.mode;
    options.nameBytes = kTemporaryNameBytes;
    if (!file.replacement.open(file.name, options)) return false;
    file.sink = std::make_unique<ReportSink>();
    file.sink->fd = file.replacement.fd();
    cookie_io_functions_t io{};
    io.write = writeToSink;
    io.close = closeSink;
    file.stream.reset(::fopencookie(file.sink.get(), "w", io));
    if (file.stream) return true;
    file.replacement.discard();
    return false;
}

int finishReport(ReportFile& file) {
    bool flagged = std::ferror(file.stream.get()) != 0;
    bool closed = file.stream.close();
    int error = file.sink->error;
    if (error == 0 && (flagged || !closed)) error = EIO;
    if (error != 0) {
        file.replacement.discard();
        return error;
    }
    return file.replacement.commit() ? 0 : errno;
}

}  // namespace simtally
