// Reading request variables as text, and showing request values in log lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gds_variable.h"
#include "log_text.h"

namespace amerxd {

// The value's bytes up to the first NUL.
std::string_view textView(const GDSVariable& v);
std::string textOf(const GDSVariable& v);
bool hasValue(const GDSVariable& v);

// Text of the first variable `id` of `ds`; false when there is none.
bool findText(const GDSDatastream& ds, unsigned id, std::string& out);

// Request text as it may enter a log line: the layer's one escaping, with its bound (log_text.h).
using ::printable;

// "0x" and eight lower-case hexadecimal digits, as log lines and dumps show element identifiers.
std::string deidText(uint32_t deid);

}  // namespace amerxd
