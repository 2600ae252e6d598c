// Properties: locked access to the settings map and the configuration file reader.
#include "properties.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace {

std::string_view trimBlanks(std::string_view s) {
    // Only the blank: tabs and carriage returns stay part of a key or value.
    size_t begin = s.find_first_not_of(' ');
    if (begin == std::string_view::npos) return {};
    return s.substr(begin, s.find_last_not_of(' ') - begin + 1);
}

}  // namespace

bool parsePropertyLine(std::string_view line, std::string& key, std::string& value) {
    std::string_view content = trimBlanks(line);
    if (!content.empty() && content.front() == '#') return false;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    key = trimBlanks(line.substr(0, eq));
    value = trimBlanks(line.substr(eq + 1));
    return true;
}

Properties::Properties() { _mutex.init(PTHREAD_MUTEX_ERRORCHECK); }

void Properties::read(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::invalid_argument("Can't open properties file: " + path);
    PthreadMutexGuard guard(&_mutex);
    std::string line, key, value;
    while (std::getline(in, line) && line.size() <= PROPERTY_LINE_MAX)
        if (parsePropertyLine(line, key, value)) _settings[key] = value;
    _generation.fetch_add(1, std::memory_order_release);
}

std::string Properties::get(const std::string& key) {
    PthreadMutexGuard guard(&_mutex);
    return _settings[key];
}

bool Properties::lookup(const std::string& key, std::string& value) {
    PthreadMutexGuard guard(&_mutex);
    auto found = _settings.find(key);
    if (found == _settings.end()) return false;
    value = found->second;
    return true;
}

int Properties::getInt(const std::string& key) {
    std::string value = get(key);
    return value.empty() ? 0 : static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
}

void Properties::set(const std::string& key, const std::string& value) {
    PthreadMutexGuard guard(&_mutex);
    _settings[key] = value;
    _generation.fetch_add(1, std::memory_order_release);
}

void Properties::setInt(const std::string& key, int value) { set(key, std::to_string(value)); }

void Properties::dumpXml(std::ostream& out) {
    PthreadMutexGuard guard(&_mutex);
    for (const auto& [key, value] : _settings) out << "<property name='" << key << "' value='" << value << "' />\n";
}
