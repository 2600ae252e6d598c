// Names of files the driver derives from its inputs; text only, the file system is not asked.
#include "file_names.h"

namespace zrc {

std::string baseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string replaceLastSuffix(const std::string& name, const std::string& suffix) {
    auto dot = name.rfind('.');
    auto slash = name.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + "." + suffix;
    return name.substr(0, dot + 1) + suffix;
}

std::string withDotSlash(const std::string& name) { return name[0] == '-' ? "./" + name : name; }

std::string directoryPrefix(const std::string& dir) { return (!dir.empty() && dir.back() == '/') ? dir : dir + "/"; }

}  // namespace zrc
