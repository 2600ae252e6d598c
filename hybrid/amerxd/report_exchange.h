// One report to the host daemon and its reply, with a bounded wait: a silent host cannot stall the sender.
#pragma once

#include "gds_socket.h"

namespace amerxd {

// Sends `report` and waits at most "merxd_receive_timeout" seconds for the reply (0: without limit). True when the host
// confirmed (return code 0); otherwise `err` is the reply's error number (0 when it gives none),
// the socket error, or 110 on a time-out.
bool exchangeReport(GDSSocket& connection, const GDSDatastream& report, int& err);

// Whether a connection kept between reports has been closed by the host (or has something unasked on
// it): a report written there would be lost with it, so a new connection is made without spending an
// attempt. Does not wait.
bool closedByHost(const GDSSocket& connection);

}  // namespace amerxd
