// The three standard descriptors, made sure of before a program opens anything: one that was
// closed when the program started would be taken by the first file it opens.
#pragma once

namespace norda {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (0 for reading, 1 and 2 for
// writing, as a shell's redirection from and to /dev/null would), so that the program behaves as
// it would with /dev/null there. Called first in main. Aborts when /dev/null cannot be opened, as
// the C library does for a privileged program: the program would otherwise write its files or
// messages where it must not.
void openClosedStandardDescriptors();

}  // namespace norda
