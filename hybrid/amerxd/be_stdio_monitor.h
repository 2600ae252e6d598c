// Output forwarding: one thread per stream of a launched program, sending the pipe's bytes to the host.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "gds_socket.h"
#include "support/owned_fd.h"
#include "thread.h"

namespace amerxd {

class BEStdioMonitor : public Thread {
public:
    // `streamId` is MERXD_CMD_STDOUT or MERXD_CMD_STDERR; the monitor owns `pipeFd` from now on.
    BEStdioMonitor(const Ptr<GDSSocket>& connection, int pipeFd, int streamId, uint32_t aeDeid, uint64_t pid);
    ~BEStdioMonitor() override;

    void setPid(uint64_t pid) { _pid.store(pid); }

    // Sends one chunk and waits for the host's reply; false when forwarding must stop.
    bool write_buf(const char* buf, size_t length, bool endOfStream);

    // Largest chunk sent in one datastream.
    static constexpr size_t kChunkSize = 1024;

protected:
    void* run() override;

private:
    Ptr<GDSSocket> _connection;
    norda::UniqueFd _pipeFd;
    int _streamId;
    uint32_t _aeDeid;
    std::atomic<uint64_t> _pid;
};

}  // namespace amerxd
