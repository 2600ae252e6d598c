// Process records, their table with slot reuse and trace lines, and the XML dump.
#include "ae_process.h"

#include <cstdio>
#include <sstream>

#include "log.h"

namespace {

// "0x" and eight lower-case hexadecimal digits.
std::string deidText(uint32_t deid) {
    // Ten characters and the terminating null fit, since 32 bits never need more than eight
    // digits: 0x1f gives "0x0000001f".
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", deid);
    return text;
}

// Taken by reference, so the call makes no further Ptr that could raise the count it prints.
std::string resultText(const Ptr<AeProcess>& found) {
    if (!found) return "[NULL]";
    std::ostringstream out;
    out << "[" << static_cast<const void*>(found.get()) << ", " << found->refCount() << "]";
    return out.str();
}

}  // namespace

AeProcess::AeProcess(uint32_t heDeid, uint64_t hePid, uint32_t aeDeid) : heDeid(heDeid), hePid(hePid), aeDeid(aeDeid) {
    // Recursive, but a condition wait gives up only one level of the lock: a thread waiting on
    // childExitedCondition must hold it exactly once.
    mutex.init(PTHREAD_MUTEX_RECURSIVE);
    pthread_cond_init(&childExitedCondition, nullptr);
}

// No thread may still be waiting here, so a waiter has to keep its own Ptr to the record.
AeProcess::~AeProcess() { pthread_cond_destroy(&childExitedCondition); }

// Status and exit code are loaded one after the other, so a line can pair an old status with a
// newer exit code.
void AeProcess::dumpXml(std::ostream& out) const {
    out << "<AeProcess heDeid='" << deidText(heDeid) << "' hePid='" << hePid << "' aeDeid='" << deidText(aeDeid)
        << "' aePid='" << aePid << "' status='" << status.load() << "' exitCode='" << exitCode.load() << "' handle='"
        << handle << "' />\n";
}

AeProcessTable::AeProcessTable() { mutex.init(PTHREAD_MUTEX_RECURSIVE); }

void AeProcessTable::addAeProcess(const Ptr<AeProcess>& process) {
    process->listed = true;
    for (Ptr<AeProcess>& slot : _slots)
        if (!slot) {
            // Slot order is therefore not launch order: adding D to [A, null, C] gives [A, D, C].
            slot = process;
            return;
        }
    _slots.push_back(process);
    Log::get() << LogLevel(7) << "addAeProcess(" << deidText(process->aeDeid) << "," << process->aePid << ")" << LogEnd;
}

Ptr<AeProcess> AeProcessTable::findAeProcess(uint32_t aeDeid, uint64_t aePid) {
    // Ended records stay until their host forgets them, and the system hands their pid out again: the
    // process that has the pid now is the one record of it that has not ended.
    Ptr<AeProcess> found;
    for (const Ptr<AeProcess>& slot : _slots)
        if (slot && slot->aePid == aePid && (aeDeid == 0 || slot->aeDeid == aeDeid)) {
            // Kept as the fallback while the scan goes on: with slots ended, ended, running for
            // one pid, the third is returned; without it, the first.
            if (!found) found = slot;
            if (slot->status != AeProcess::ENDED) {
                found = slot;
                break;
            }
        }
    Log::get() << LogLevel(7) << "findAeProcess(" << deidText(aeDeid) << "," << aePid << ") returning "
               << resultText(found) << LogEnd;
    return found;
}

Ptr<AeProcess> AeProcessTable::findAeProcess(int handle) {
    Ptr<AeProcess> found;
    for (const Ptr<AeProcess>& slot : _slots)
        if (slot && slot->handle == handle) {
            found = slot;
            break;
        }
    Log::get() << LogLevel(7) << "findAeProcess(" << handle << ") returning " << resultText(found) << LogEnd;
    return found;
}

void AeProcessTable::rmvAeProcess(uint32_t heDeid, uint64_t hePid) {
    for (Ptr<AeProcess>& slot : _slots)
        if (slot && slot->heDeid == heDeid && slot->hePid == hePid) {
            Log::get() << LogLevel(7) << "rmvAeProcess(" << deidText(slot->aeDeid) << "," << slot->aePid << ")"
                       << LogEnd;
            // Logged and unlisted before the slot is cleared, because the slot may hold the last
            // reference. Clearing rather than erasing keeps the loop's iteration valid.
            slot->listed = false;
            slot = nullptr;
        }
}

void AeProcessTable::rmvAeProcess(const Ptr<AeProcess>& process) {
    for (Ptr<AeProcess>& slot : _slots)
        if (slot && slot.get() == process.get()) {
            Log::get() << LogLevel(7) << "rmvAeProcess(" << deidText(slot->aeDeid) << "," << slot->aePid << ")"
                       << LogEnd;
            slot->listed = false;
            slot = nullptr;
            return;
        }
}

// A snapshot: the copied Ptrs keep the records alive after removal, but a status may change once
// it has been tested.
std::vector<Ptr<AeProcess>> AeProcessTable::findByStatus(int status) {
    std::vector<Ptr<AeProcess>> found;
    for (const Ptr<AeProcess>& slot : _slots)
        if (slot && slot->status == status) found.push_back(slot);
    return found;
}

std::vector<Ptr<AeProcess>> AeProcessTable::findByHost(uint32_t heDeid, uint64_t hePid) {
    std::vector<Ptr<AeProcess>> found;
    for (const Ptr<AeProcess>& slot : _slots)
        if (slot && slot->heDeid == heDeid && slot->hePid == hePid) found.push_back(slot);
    return found;
}

void AeProcessTable::dumpXml(std::ostream& out) {
    out << "<AeProcessTable >\n";
    for (const Ptr<AeProcess>& slot : _slots)
        if (slot) slot->dumpXml(out);
    out << "</AeProcessTable >\n";
}

AeProcessTable& aeProcessTable() {
    // Created once even when first calls race, and not deleted, so code running during exit can
    // still use it.
    static AeProcessTable* table = new AeProcessTable;
    return *table;
}

namespace {
// Its initializer forces the creation during static initialization; an earlier caller simply
// creates the table sooner.
[[maybe_unused]] AeProcessTable& early = aeProcessTable();
}  // namespace
