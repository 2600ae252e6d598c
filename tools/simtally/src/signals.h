// Terminating signals: the handlers only note the signal; the reading checks it and ends the
// run in normal code. A fault (not a signal sent by someone) gives the reader slot back and
// then takes its default action.
#pragma once

#include "reader.h"

namespace simtally {

// A reader of the progress lines that goes away must not end the run while the slot is held:
// writes to it fail instead.
void ignoreBrokenPipe();
// Installs the handlers; a failure is reported with perror and the run goes on.
void installSignalHandlers(eControl* ec, int reader);
// Keeps the noted signals from interrupting the end of the run.
void blockTerminatingSignals();

}  // namespace simtally
