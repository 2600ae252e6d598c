// The run settings object and the exit line.
#include "run_settings.h"

#include <cstdio>

RunSettings& runSettings() {
    static RunSettings settings;
    return settings;
}

void printExitLine(int code) {
    if ((code == result::declined || code == result::accepted) && !runSettings().showExitCode) return;
    std::printf("Exited with: %d\n", code);
    std::fflush(stdout);
}
