// The hybrid layer's services as amerxd uses them.
#include "framework.h"

#include "log.h"
#include "merx_properties.h"

namespace amerxd {

std::string setting(const std::string& key) { return merxProperties().get(key); }
int settingInt(const std::string& key) { return merxProperties().getInt(key); }
void setSetting(const std::string& key, const std::string& value) { merxProperties().set(key, value); }
void readSettingsFile(const std::string& path) { merxProperties().read(path); }

void logAt(int level, const std::string& text) { Log::get() << LogLevel(level) << text << LogEnd; }
void setLogMask(int mask) { Log::setMask(mask); }

void dumpSettings(std::ostream& out) { merxProperties().dumpXml(out); }

}  // namespace amerxd
