// Report and reply on a connection to the host daemon.
#include "report_exchange.h"

#include <poll.h>

#include <cerrno>

#include "framework.h"
#include "merx_cmd.h"

namespace amerxd {

bool exchangeReport(GDSSocket& connection, const GDSDatastream& report, int& err) {
    err = 0;
    try {
        connection.send(report, true);
        GDSDatastream received;
        int timeout = settingInt("merxd_receive_timeout");
        for (;;) {
            try {
                // 0 waits without limit, as everywhere: a slow host gets each report once. Only a
                // sender thread waits here, never a thread that others depend on.
                connection.receive(received, timeout > 0 ? timeout : 0);
                break;
            } catch (const GDSSocket::Error& e) {
                if (e.errnum != EINTR || !received.empty()) throw;
            }
        }
        MERXCmdReply reply(received, Ptr<GDSSocket>());
        if (reply.returnCode == 0) return true;
        err = reply.getErrno();
        return false;
    } catch (const GDSSocket::Error& e) {
        err = e.errnum;
        return false;
    }
}

bool closedByHost(const GDSSocket& connection) {
    // Between reports the host sends nothing: anything readable is its end of the connection.
    pollfd p{connection.fd(), POLLIN | POLLRDHUP, 0};
    int rc;
    do rc = ::poll(&p, 1, 0);
    while (rc < 0 && errno == EINTR);
    return rc != 0;
}

}  // namespace amerxd
