// Forwarding of a launched program's output: chunks end at each newline and at 1024 bytes; each one
// is one datastream that the host must confirm before the next is sent.
#include "be_stdio_monitor.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "framework.h"
#include "gds_ids.h"
#include "log.h"
#include "merx_cmd.h"

namespace amerxd {

BEStdioMonitor::BEStdioMonitor(const Ptr<GDSSocket>& connection, int pipeFd, int streamId, uint32_t aeDeid,
                               uint64_t pid)
    : _connection(connection), _pipeFd(pipeFd), _streamId(streamId), _aeDeid(aeDeid), _pid(pid) {}

BEStdioMonitor::~BEStdioMonitor() = default;

void* BEStdioMonitor::run() {
    Log log(nullptr, 1);
    log.setThreadLog();
    log.setStreamName(_name);
    char chunk[kChunkSize];
    size_t used = 0;
    bool goOn = true;
    // Reading in blocks changes nothing the host sees: chunks are still cut at every newline and at
    // the chunk size, and sent in order.
    char block[4096];
    ssize_t n = 0;
    while (goOn) {
        n = read(_pipeFd.get(), block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (!goOn) break;  // the host refused: the rest is dropped
            chunk[used++] = block[i];
            if (block[i] == '\n' || used == kChunkSize) {
                goOn = write_buf(chunk, used, false);
                used = 0;
            }
        }
    }
    if (goOn) log << LogLevel(7) << _name << ": eof" << LogEnd;
    _pipeFd.reset();
    write_buf(chunk, used, true);
    _connection.reset();
    return nullptr;
}

bool BEStdioMonitor::write_buf(const char* buf, size_t length, bool endOfStream) {
    if (length == 0 && !endOfStream) return true;
    if (!_connection) return length == 0;
    GDSDatastream ds;
    ds.push_back(Ptr<GDSVariable>(new GDSVariable(length, static_cast<uint16_t>(_streamId & 0xffff), buf)));
    ds.push_back(Ptr<GDSVariable>(new GDSVariable(MERXD_AE_DEID, std::to_string(_aeDeid).c_str())));
    ds.push_back(Ptr<GDSVariable>(new GDSVariable(MERXD_AE_PID, std::to_string(_pid.load()).c_str())));
    if (endOfStream) ds.push_back(Ptr<GDSVariable>(new GDSVariable(0, MERXD_STDIO_EOF, nullptr)));
    try {
        _connection->send(ds, true);
        GDSDatastream received;
        int status = ETIMEDOUT;
        while (!isThreadStopping()) {
            status = rcv_gds(*_connection, received, settingInt("merxd_receive_timeout"));
            if (status != ETIMEDOUT) break;
        }
        if (status != 0) {
            logAt(7, "write_buf: status=" + std::to_string(status) +
                         " isThreadStopping=" + (isThreadStopping() ? "1" : "0"));
            return false;
        }
        MERXCmdReply reply(received, _connection);
        return reply.returnCode == 0;
    } catch (const GDSSocket::Error& e) {
        logAt(3, std::string("write_buf: ") + e.what());
        return false;
    }
}

}  // namespace amerxd
