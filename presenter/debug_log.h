// Debug channel: "DEBUG: " lines to the debug file, or to standard error when there is none.
#pragma once

#include <string>

void openDebugFile(const std::string& name);

// Writes one debug line unconditionally; callers normally use debug() or trace().
void writeDebugLine(const std::string& message);

// A debug message, written only when debug output is on.
void debug(const std::string& message);

// Whether the line-breaking trace is on; the line breaker runs over every line of the text, so
// it builds its trace messages only then.
bool tracing();

// A line-breaking trace message, written only when that trace is on.
void trace(const std::string& message);
