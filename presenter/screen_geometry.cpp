// Screen size from the terminal of standard error and the environment.
#include "screen_geometry.h"

#include <cstdlib>
#include <fstream>
#include <sys/ioctl.h>
#include <unistd.h>

#include "debug_log.h"
#include "run_settings.h"

namespace {
// Only a positive number replaces the value: atoi turns "abc" into 0, so that, "0" and "-5" change
// nothing, while "120x" counts as 120.
void overrideFromEnvironment(const char* name, int32_t& value) {
    const char* text = std::getenv(name);
    if (text == nullptr) return;
    int parsed = std::atoi(text);
    if (parsed > 0) value = parsed;
}
}  // namespace

ScreenGeometry measureScreen() {
    ScreenGeometry screen;
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0) {
        // A terminal may report 0 for a size it doesn't know; the default of 24 rows or 80 columns
        // then stays.
        if (size.ws_row != 0) screen.rows = size.ws_row;
        if (size.ws_col != 0) screen.columns = size.ws_col;
    }
    // Runs after the terminal query so that the environment wins over it.
    overrideFromEnvironment("COLUMNS", screen.columns);
    overrideFromEnvironment("LINES", screen.rows);
    debug("height=" + std::to_string(screen.rows) + ", width=" + std::to_string(screen.columns));
    const std::string& dimout = runSettings().dimoutPath;
    if (!dimout.empty()) {
        std::ofstream out(dimout, std::ios::out | std::ios::trunc);
        if (out.is_open()) out << screen.rows << ' ' << screen.columns << '\n';
    }
    return screen;
}
