// Replacing a file completely or not at all: the new contents go to a temporary in the target's
// directory that is renamed over the target only once written and synced. Where the file system
// can make a file without a name (O_TMPFILE), the temporary gets its name only then, just before
// the rename, so that not even SIGKILL leaves it behind; elsewhere it is named from the start. A
// named temporary is removed when the writer is dropped or fails, and also when the process is
// ended by SIGTERM, SIGINT, SIGHUP or SIGQUIT (see installTemporaryCleanup).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <sys/types.h>

namespace norda {

// The step of a replacement that failed, for callers that report them differently.
// Rename also covers giving an unnamed temporary its name.
enum class ReplacementStep { None, Resolve, Create, Mode, Write, Sync, Close, Rename };

struct ReplacementOptions {
    // Replace the file that a symbolic link in the last component names (a dangling link names
    // the file it would create), as opening the name would, rather than the link itself.
    bool followLinks = false;
    // At most this many bytes of the target's name go into the temporary's, so that the
    // temporary's name fits wherever the target's does.
    size_t nameBytes = SIZE_MAX;
    // Given through the descriptor at open; none leaves the temporary private (0600) until
    // setMode.
    std::optional<mode_t> mode;
    // False names the temporary from the start even where it could stay unnamed (for the tests
    // of file systems without O_TMPFILE).
    bool unnamedTemporary = true;
};

class ReplacementFile {
public:
    ReplacementFile() = default;
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ReplacementFile(ReplacementFile&& other) noexcept;
    ReplacementFile& operator=(ReplacementFile&& other) noexcept;
    ~ReplacementFile() { discard(); }

    // Creates the temporary beside `target` and gives it `mode` through the descriptor (so the
    // umask does not narrow it). False with errno set when it cannot be created.
    bool open(const std::string& target, mode_t mode = defaultCreationMode());
    // The same with the choices above; on failure failedStep() says whether resolving the
    // links, creating the temporary or giving its mode failed.
    bool open(const std::string& target, const ReplacementOptions& options);
    // Gives the temporary `mode` through the descriptor; false with errno set.
    bool setMode(mode_t mode);

    // The temporary's descriptor; -1 before open and after commit or discard.
    int fd() const;
    // A stdio stream on the temporary, made on the first call (null with errno on failure).
    FILE* stream();
    // Writes all of `data` (short counts and interruptions continued). A failed write makes
    // commit fail with the same errno.
    bool write(const void* data, size_t size);
    bool write(const std::string& data) { return write(data.data(), data.size()); }

    // Flushes, syncs, closes and renames the temporary over the target. False with errno set
    // (and the temporary removed, the target untouched) when any step, or an earlier write, failed.
    bool commit();
    // Removes the temporary; the target stays as it was. errno is preserved.
    void discard();

    // Which step made the last open, setMode or commit fail (None after a success).
    ReplacementStep failedStep() const { return failedStep_; }
    // The file replaced: links followed when asked, also after open failed past resolving them.
    const std::string& target() const { return target_; }
    // The temporary's name; empty while it has none (and after commit or discard).
    const std::string& temporaryPath() const { return tempPath_; }

    // 0666 less the process's umask: what a plain creation would give.
    static mode_t defaultCreationMode();

private:
    bool openUnnamed(const std::string& directory, size_t nameLength);
    bool nameUnnamed();
    bool closeTemporary();
    bool fail(ReplacementStep step);

    std::string target_;
    std::string tempPath_;
    std::string namePattern_;  // what an unnamed temporary is named after, ending in "XXXXXX"
    bool unnamed_ = false;     // the temporary has no name yet
    int fd_ = -1;
    FILE* stream_ = nullptr;  // owns fd_ once made
    int writeError_ = 0;
    int slot_ = -1;  // in the registry of pending temporaries
    ReplacementStep failedStep_ = ReplacementStep::None;
};

// Makes SIGTERM, SIGINT, SIGHUP and SIGQUIT remove every pending temporary before ending the
// process as the signal would have. Only signals whose action is still the default are taken
// (ignored ones stay ignored, a program's own handlers stay its own); ReplacementFile::open calls
// it, so a program needs to call it only to cover signals before its first replacement.
void installTemporaryCleanup();

// Removes every temporary still pending in this process. Async-signal-safe: a program with its
// own handler for a terminating signal calls it from that handler.
void removePendingTemporaries() noexcept;

}  // namespace norda
