// The terminate command and its terminator thread: SIGTERM to a launched program's group, SIGKILL later.
#pragma once

#include <cstdint>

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
    BeChildKiller(uint32_t aeDeid, int64_t pid, int32_t timeout) : aeDeid(aeDeid), pid(pid), timeout(timeout) {}

    uint32_t aeDeid;
    int64_t pid;
    int32_t timeout;

protected:
    void* run() override;
};

}  // namespace amerxd
