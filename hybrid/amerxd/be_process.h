// The daemon's process record: a process-table record that also owns a working directory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "ae_process.h"

namespace amerxd {

class BeProcess : public AeProcess {
public:
    // Launch record: takes over `cwdHandle`, or makes a new working directory when it is 0;
    // `status` is 0, or the errno of a directory that could not be made.
    BeProcess(int& status, uint32_t heDeid, uint64_t hePid, uint32_t aeDeid, const std::string& user,
              uint32_t cwdHandle);
    // Transfer record: the unpacking process of a file transfer; owns no directory.
    BeProcess(uint32_t aeDeid, uint64_t pid);
    ~BeProcess() override;

    uint32_t cwdHandle = 0;
    std::string hostIp;
    uid_t runUid = 0;  // the user the process runs as: a local peer may act only on its own
};

// The user a record's process runs as (root for a record of another kind).
uid_t runUidOf(const AeProcess& record);

}  // namespace amerxd
