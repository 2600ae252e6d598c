// One signing run: its state and its steps in order.
#pragma once

namespace kazseal {

// Fills `length` bytes with random bytes; 1 on success (libcrypto's RAND_bytes in the program).
using RandomSource = int (*)(unsigned char* out, int length);

// Runs every step on the command line's arguments; the run's code.
int run(int argc, char** argv);

// The same, with the scrambling key and the nonce from `random`: only a test stand-in gives
// another source than libcrypto's (to compare the outputs of two builds).
int run(int argc, char** argv, RandomSource random);

}  // namespace kazseal
