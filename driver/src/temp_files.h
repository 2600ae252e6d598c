// Temporary files of one run, kept in a private directory, and the clean-up that ends every run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver_state.h"

namespace zrc {

struct MessageSink;

std::string makeTempFile(const std::string& prefix);
int tempFileDescriptor(const std::string& path);  // -1 when not registered
void forgetTempFile(const std::string& path);
void removeTempFile(const DriverOptions& options, const std::string& path);
// Removes the file when set and clears it.
void removeNamedTemp(const DriverOptions& options, std::optional<std::string>& path);
const std::string& tempDirectory();

bool isDirectory(const std::string& path);
// The names in a directory other than "." and "..", in the order it lists them (none when it
// cannot be read).
std::vector<std::string> directoryEntries(const std::string& path);

// The run the clean-up ends: its named files go, as its options say (none: only the private
// directory goes).
void setExitRun(RunState* run);
// The messages of the run: what every message goes through and what the clean-up closes (none:
// each message opens and closes the catalogs for itself).
void setExitMessages(MessageSink* messages);
MessageSink* exitMessages();
[[noreturn]] void cleanupAndExit(int status);
// For test harnesses that must survive a fatal error: called with the status in place of exit;
// it must not return (it throws).
void setExitHook(void (*hook)(int status));
// Forgets every temporary file and the private directory (tests reuse one process).
void resetTempFiles();

}  // namespace zrc
