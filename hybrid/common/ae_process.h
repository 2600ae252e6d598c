// Records of launched processes and the one table that holds them.
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <pthread.h>
#include <vector>

#include "obj.h"
#include "pthread_mutex.h"

class AeProcess : public Obj {
public:
    enum Status { CREATED = 0, RUNNING = 1, TERMINATING = 2, ENDED = 3 };

    AeProcess(uint32_t heDeid, uint64_t hePid, uint32_t aeDeid);
    ~AeProcess() override;

    // One "<AeProcess ... />" line; the record's mutex is not taken.
    void dumpXml(std::ostream& out) const;

    PthreadMutex mutex;  // recursive; also the mutex of childExitedCondition
    uint32_t heDeid;
    uint64_t hePid;
    uint32_t aeDeid;
    uint64_t aePid = 0;
    // Atomic: the debug dump reads them without the record's mutex while the signal thread writes them.
    std::atomic<int32_t> status{CREATED};
    std::atomic<int32_t> exitCode{0};
    // Whether the table holds the record; set and cleared with the table's mutex held. A record out of
    // the table has no one to record its process's end.
    std::atomic<bool> listed{false};
    int32_t handle = 0;
    pthread_cond_t childExitedCondition;
};

// Every operation expects the caller to hold `mutex` (take it before a record's own mutex, never after).
class AeProcessTable {
public:
    AeProcessTable();
    AeProcessTable(const AeProcessTable&) = delete;
    AeProcessTable& operator=(const AeProcessTable&) = delete;
    virtual ~AeProcessTable() = default;

    // Into the first empty slot, else appended.
    void addAeProcess(const Ptr<AeProcess>& process);
    // By pid and, when aeDeid is not 0, element: the record that has not ended, else the first ended
    // one; null when none.
    Ptr<AeProcess> findAeProcess(uint32_t aeDeid, uint64_t aePid);
    Ptr<AeProcess> findAeProcess(int handle);
    // Every record of the host process.
    void rmvAeProcess(uint32_t heDeid, uint64_t hePid);
    // This very record, when it is in the table.
    void rmvAeProcess(const Ptr<AeProcess>& process);
    std::vector<Ptr<AeProcess>> findByStatus(int status);
    // Every record of the host process.
    std::vector<Ptr<AeProcess>> findByHost(uint32_t heDeid, uint64_t hePid);
    void dumpXml(std::ostream& out);

    PthreadMutex mutex;  // recursive

private:
    std::vector<Ptr<AeProcess>> _slots;  // a removed record leaves a null slot for reuse
};

// The program's one table: made before main, never destroyed.
AeProcessTable& aeProcessTable();
