// The daemon's settings object with every built-in default.
#pragma once

#include "properties.h"

class Merx_Properties : public Properties {
public:
    Merx_Properties();
};

// The one settings object of the program: made before main, never destroyed (threads may still read
// it while the program exits).
Merx_Properties& merxProperties();
