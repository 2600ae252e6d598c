// The attributes zrc reads from its configuration, their built-in defaults and how their
// values reach the options.
#pragma once

#include <optional>
#include <string>

#include "config_file.h"
#include "driver_state.h"

namespace zrc {

constexpr std::size_t kExpandBufferSize = 2048;

// Resolves every attribute row along the chain, in table order.
void resolveAttributes(DriverOptions& options, const StanzaChain& chain);
// The resolved value of one attribute (none when unset); the name must be a table row.
const std::optional<std::string>& attribute(const DriverOptions& options, const char* name);
bool attributeSet(const DriverOptions& options, const char* name);
// Gives one attribute a value as if the configuration had (how tests and fuzz targets set up a run).
void setAttribute(DriverOptions& options, const char* name, std::optional<std::string> value);

// Strips the double quotes of a letter-option attribute (message 6, exit 40 when malformed).
void unquoteAttribute(DriverOptions& options, const char* name);
// "$gcc_path" and "$gcc_path_64" replaced; message 19 and exit 250 past the buffer size.
std::optional<std::string> expandGccPath(const DriverOptions& options, const std::optional<std::string>& text,
                                         std::size_t bufferSize = kExpandBufferSize);

// Copies the resolved attributes into the options and parses the configured options.
void applyAttributes(DriverOptions& options);
// The GNU version and OS variant options, added once the address mode is settled.
void applyGnuVersionAndOsVariant(DriverOptions& options);

}  // namespace zrc
