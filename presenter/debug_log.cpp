// Debug channel: one process-wide file stream, falling back to standard error.
#include "debug_log.h"

#include <fstream>
#include <iostream>

#include "run_settings.h"

namespace {
std::ofstream& debugFile() {
    static std::ofstream file;
    return file;
}

std::ostream& debugStream() {
    std::ofstream& file = debugFile();
    if (file.is_open() && file.good()) return file;
    return std::cerr;
}
}  // namespace

void openDebugFile(const std::string& name) {
    std::ofstream& file = debugFile();
    if (file.is_open()) file.close();
    file.clear();
    if (name.empty()) return;
    file.rdbuf()->pubsetbuf(nullptr, 0);  // unbuffered: a crash must not lose the last lines
    file.open(name, std::ios::out | std::ios::trunc);
}

void writeDebugLine(const std::string& message) {
    std::ostream& out = debugStream();
    out << "DEBUG: " << message << '\n';
    out.flush();
}

void debug(const std::string& message) {
    if (runSettings().debugEnabled) writeDebugLine(message);
}

bool tracing() { return runSettings().debugBreakText; }

void trace(const std::string& message) {
    if (tracing()) writeDebugLine(message);
}
