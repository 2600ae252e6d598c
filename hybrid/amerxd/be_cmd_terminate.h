// The terminate command and its terminator thread: SIGTERM to a launched program's group, SIGKILL later.
#pragma once

#include <cstdint>

#include "ae_process.h"
#include "merx_cmd.h"
#include "thread.h"

namespace amerxd {

class BECmd_terminate : public MERXCmd {
public:
    using MERXCmd::MERXCmd;
    Ptr<MERXCmdReply> execute() override;
};

class BeChildKiller : public Thread {
public:
    // Holds the record itself: an exit command that removes it from the table meanwhile must not save
    // the program from its signal.
    BeChildKiller(const Ptr<AeProcess>& record, uint32_t aeDeid, int64_t pid, int32_t timeout)
        : record(record), aeDeid(aeDeid), pid(pid), timeout(timeout) {}

    Ptr<AeProcess> record;
    uint32_t aeDeid;
    int64_t pid;
    int32_t timeout;

protected:
    void* run() override;
};

}  // namespace amerxd
