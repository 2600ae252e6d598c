// One signing run: its state and its steps in order.
#pragma once

namespace kazseal {

// Runs every step on the command line's arguments; the run's code.
int run(int argc, char** argv);

}  // namespace kazseal
