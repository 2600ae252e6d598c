// Properties: locked access to the settings map and the configuration file reader.
#include "properties.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

#include "support/owned_fd.h"

namespace {

std::string_view trimBlanks(std::string_view s) {
    // Only the blank: tabs and carriage returns stay part of a key or value.
    size_t begin = s.find_first_not_of(' ');
    if (begin == std::string_view::npos) return {};
    return s.substr(begin, s.find_last_not_of(' ') - begin + 1);
}

using Settings = std::vector<std::pair<std::string, std::string>>;

// The settings of the file's lines, a block at a time; a line is never held beyond the longest one
// accepted, since a longer one ends the reading (what came before it stays). False on a read error.
bool readSettingLines(int fd, Settings& out) {
    std::string line, key, value;
    line.reserve(PROPERTY_LINE_MAX);
    char block[4096];
    for (;;) {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (block[i] == '\n') {
                if (parsePropertyLine(line, key, value)) out.emplace_back(key, value);
                line.clear();
            } else if (line.size() == PROPERTY_LINE_MAX) {
                return true;
            } else {
                line += block[i];
            }
        }
    }
    if (parsePropertyLine(line, key, value)) out.emplace_back(key, value);
    return true;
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
    // Only a regular file: a directory would read as empty, a device or fifo as without end or never.
    norda::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    Settings settings;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !readSettingLines(fd.get(), settings))
        throw std::invalid_argument("Can't open properties file: " + path);
    PthreadMutexGuard guard(&_mutex);
    for (auto& [key, value] : settings) _settings[key] = std::move(value);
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
