// Names of files the driver derives from its inputs: base names, replaced suffixes, names that
// must not read as options and names inside an output directory.
#pragma once

#include <string>

namespace zrc {

std::string baseName(const std::string& path);
// The last suffix of the last component replaced, or added when that component has none.
std::string replaceLastSuffix(const std::string& name, const std::string& suffix);
// A name beginning with '-' is given "./", so that no component reads it as an option.
std::string withDotSlash(const std::string& name);
// The directory with one '/' at its end, ready to have a file name appended.
std::string directoryPrefix(const std::string& dir);

}  // namespace zrc
