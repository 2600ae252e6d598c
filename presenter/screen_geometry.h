// The screen size the viewer pages with: terminal, then environment, then reported to a file.
#pragma once

#include <cstdint>

struct ScreenGeometry {
    int32_t columns = 80;
    int32_t rows = 24;
    int32_t reserve = 3;  // lines kept free below a page
};

// Measures the screen once: the terminal of standard error, "COLUMNS"/"LINES", then writes
// "rows cols" to the "-dimout" file when one was given.
ScreenGeometry measureScreen();
