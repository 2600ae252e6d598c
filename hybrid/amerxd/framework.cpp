// The hybrid layer's services as amerxd uses them.
#include "framework.h"

#include <cstdlib>

#include "ae_process.h"
#include "log.h"
#include "merx_properties.h"

namespace amerxd {

// Thin forwarders to the global settings, the calling thread's log and the process table, so
// callers need not know those classes. The log descriptor is the one value kept here.
std::string setting(const std::string& key) { return merxProperties().get(key); }
int settingInt(const std::string& key) { return merxProperties().getInt(key); }
long settingNumberOr(const std::string& key, long fallback) {
    std::string value;
    // The empty check is needed because strtol would accept "" as 0. The whole text must be a
    // number: "12" gives 12, "12x" the fallback.
    if (!merxProperties().lookup(key, value) || value.empty()) return fallback;
    char* end = nullptr;
    long number = std::strtol(value.c_str(), &end, 10);
    return *end == '\0' ? number : fallback;
}
void setSetting(const std::string& key, const std::string& value) { merxProperties().set(key, value); }
uint64_t settingsGeneration() { return merxProperties().generation(); }
void readSettingsFile(const std::string& path) { merxProperties().read(path); }

void logAt(int level, const std::string& text) { Log::get() << LogLevel(level) << text << LogEnd; }
void setLogMask(int mask) { Log::setMask(mask); }

namespace {
// Until a descriptor is set, -1 makes childLogLine write nothing.
int logFd = -1;
}
void setLogDescriptor(int fd) { logFd = fd; }
int logDescriptor() { return logFd; }

void dumpSettings(std::ostream& out) { merxProperties().dumpXml(out); }

void dumpProcessTable(std::ostream& out) {
    AeProcessTable& table = aeProcessTable();
    PthreadMutexGuard guard(&table.mutex);
    table.dumpXml(out);
}

}  // namespace amerxd
