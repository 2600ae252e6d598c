// The few services amerxd takes from the hybrid layer, gathered behind one small interface:
// the global settings, one-line logging on the calling thread's log, and the global mutex helpers.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace amerxd {

std::string setting(const std::string& key);
int settingInt(const std::string& key);
// A setting that is not among the built-in defaults: the number it holds, else `fallback`. An absent
// key stays absent, so that the settings dump shows only what was configured.
long settingNumberOr(const std::string& key, long fallback);
void setSetting(const std::string& key, const std::string& value);
// Goes up with every change of the settings: what was derived from them is derived again only then.
uint64_t settingsGeneration();
// Adds and replaces settings from a key=value file; throws std::invalid_argument when unreadable.
void readSettingsFile(const std::string& path);

// One whole log line at `level` on the calling thread's log.
void logAt(int level, const std::string& text);
// The log file's own descriptor (children write their lines to it directly).
void setLogDescriptor(int fd);
int logDescriptor();

// The process-wide log mask (bit n shows level n).
void setLogMask(int mask);

// XML forms of the process table and of the settings, each written under its own lock.
void dumpProcessTable(std::ostream& out);
void dumpSettings(std::ostream& out);

}  // namespace amerxd
