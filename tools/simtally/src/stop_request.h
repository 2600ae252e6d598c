// The one flag by which a terminating signal asks the reading to stop; set only by the handler.
#pragma once

namespace simtally {

bool stopRequested();

}  // namespace simtally
