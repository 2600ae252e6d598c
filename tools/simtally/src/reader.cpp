// The reader protocol over the emitter's System V segments (ring read-only, control block shared).
#include "reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/ipc.h>
#include <signal.h>
#include <sys/shm.h>
#include <unistd.h>

#include <string>

#include "byte_order.h"
#include "control_block.h"
#include "messages.h"
#include "record.h"
#include "stop_request.h"
#include "support/file_io.h"

namespace simtally {

namespace {

constexpr int kLookupTries = 5;
constexpr int64_t kPollNanoseconds = 50'000;
constexpr int kHeaderWaitSeconds = 90;
constexpr int kReadyCountdown = 19;
constexpr uint32_t kRingKeyBits = 2;
constexpr uint32_t kControlKeyBits = 1;

// The emitter's segments are found under keys made from its process id.
uint32_t baseKey(uint32_t pid) { return pid << 2; }

// Sleeps until `deadline` on the reader's clock; false as soon as a stop is requested.
bool sleepUntil(eControl* ec, int64_t deadline) {
    while (!stopRequested()) {
        if (ec->clock->now() >= deadline) return true;
        ec->clock->sleepUntil(deadline);
    }
    return false;
}

bool pollPause(eControl* ec) { return sleepUntil(ec, ec->clock->now() + kPollNanoseconds); }

// The process has ended: there is none of this id, or one that has exited and waits only for
// its parent to reap it (a script that started the simulator may not do so at once).
bool processEnded(pid_t pid) {
    if (kill(pid, 0) != 0) return errno == ESRCH;
    std::string stat;
    if (!norda::readWholeFile("/proc/" + std::to_string(pid) + "/stat", 4096, stat)) return false;
    // "pid (name) state ...": the name may itself hold spaces and parentheses.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    char state = stat[close + 2];
    return state == 'Z' || state == 'X';
}

// A simulator that dies without its last record leaves its segments behind: only its process
// tells that nothing more will come. Asked at most once a second of the reader's clock.
bool writerGone(eControl* ec, int reader) {
    int64_t now = ec->clock->now();
    if (now < ec->nextLivenessCheck) return false;
    ec->nextLivenessCheck = now + ec->second;
    if (!processEnded(static_cast<pid_t>(ec->pid))) return false;
    say(stderr, msg::kSimulatorGone, reader, ec->pid);
    return true;
}

// A segment planted by another user, or too small for what we read, must not drive the reader.
bool segmentUsable(int id, size_t minimumBytes) {
    shmid_ds info{};
    if (shmctl(id, IPC_STAT, &info) != 0) return false;
    uid_t me = geteuid();
    return info.shm_segsz >= minimumBytes && info.shm_perm.uid == me && info.shm_perm.cuid == me;
}

void detachSegments(eControl* ec) {
    if (ec->control) shmdt(ec->control);
    if (ec->ring) shmdt(ec->ring);
    ec->control = nullptr;
    ec->ring = nullptr;
}

int failAttach(eControl* ec, const char* message) {
    say(stderr, message);
    detachSegments(ec);
    return -1;
}

}  // namespace

int READER_Attach(uint32_t pid, eControl* ec, int history, bool verbose) {
    if (!ec) {
        say(stderr, msg::kNullControl);
        return -1;
    }
    if (history < 0 || static_cast<size_t>(history) >= kRingRecords) {
        say(stderr, msg::kHistoryTooLarge, history, static_cast<int>(kRingRecords));
        return -1;
    }
    ec->pid = pid;
    ec->key = baseKey(pid);
    if (verbose) say(stderr, msg::kSharedMemoryKey, static_cast<int>(ec->key));

    auto ringKey = static_cast<key_t>(ec->key | kRingKeyBits);
    ec->ringId = -1;
    for (int tries = 0; tries < kLookupTries && ec->ringId < 0; ++tries) {
        ec->ringId = shmget(ringKey, 0, 0);
        if (ec->ringId < 0) sleepUntil(ec, ec->clock->now() + ec->second);
    }
    if (ec->ringId < 0) return failAttach(ec, msg::kShmgetFailed);
    if (!segmentUsable(ec->ringId, kRingBytes)) return failAttach(ec, msg::kSegmentUnusable);
    void* ring = shmat(ec->ringId, nullptr, SHM_RDONLY);
    if (ring == reinterpret_cast<void*>(-1)) return failAttach(ec, msg::kShmatFailed);
    ec->ring = static_cast<const uint8_t*>(ring);
    if (verbose) say(stderr, msg::kWriterDataFound, reinterpret_cast<unsigned long>(ring));

    ec->controlId = shmget(static_cast<key_t>(ec->key | kControlKeyBits), 0, 0);
    if (ec->controlId < 0) return failAttach(ec, msg::kShmgetFailed);
    if (!segmentUsable(ec->controlId, kControlBytes)) return failAttach(ec, msg::kSegmentUnusable);
    void* control = shmat(ec->controlId, nullptr, 0);
    if (control == reinterpret_cast<void*>(-1)) return failAttach(ec, msg::kShmatFailed);
    ec->control = static_cast<uint8_t*>(control);
    if (verbose) say(stderr, msg::kReaderDataFound, reinterpret_cast<unsigned long>(control));

    ControlBlock block(ec->control);
    uint32_t number = block.incrementAttached();
    if (number >= static_cast<uint32_t>(kMaxReaders)) {
        // Our increment is taken back so that the block stays as the other readers left it.
        block.decrementAttached();
        say(stderr, msg::kMaxReadersExceeded, kMaxReaders);
        detachSegments(ec);
        return -1;
    }
    int reader = static_cast<int>(number);
    block.setSlotFirst(reader, 0);
    block.setSlotReadPosition(reader, 0);
    block.setSlotHistory(reader, static_cast<uint32_t>(history));
    block.setSlotActive(reader, 1);
    ec->readPosition = 0;
    ec->first = 0;
    ec->history = static_cast<uint32_t>(history);
    ec->active = true;
    ec->written = 0;
    ec->released.store(false);
    say(stderr, msg::kReaderAttached, reader);
    return reader;
}

int READER_WaitForHeader(eControl* ec, int reader, bool verbose) {
    ControlBlock block(ec->control);
    if (verbose) say(stderr, msg::kWaitingForHeader, reader, static_cast<int>(tag::kHeader));

    const int64_t deadline = ec->clock->now() + kHeaderWaitSeconds * ec->second;
    while (block.writerPosition() == 0) {
        if (ec->clock->now() >= deadline) {
            say(stderr, msg::kNoEmitterData, reader, kHeaderWaitSeconds);
            READER_Detach(ec, reader, verbose);
            return kWaitFailed;
        }
        if (writerGone(ec, reader)) return kWaitWriterGone;
        if (!pollPause(ec)) return kWaitStopped;
    }

    uint8_t first = READER_CurrentRecord(ec, reader)[0];
    if (first != tag::kHeader) {
        say(stderr, msg::kNoHeader, reader, static_cast<int>(tag::kHeader), static_cast<int>(first));
        READER_Detach(ec, reader, verbose);
        return kWaitFailed;
    }
    if (verbose) say(stderr, msg::kFoundHeader, reader);

    // Checks one second apart against the monotonic clock, so a slow machine cannot stretch them.
    const int64_t start = ec->clock->now();
    for (int countdown = kReadyCountdown, step = 1; countdown >= 0; --countdown, ++step) {
        uint32_t expected = block.readersExpected();
        if (expected != 0 && expected == block.attached()) return kWaitReady;
        if (!sleepUntil(ec, start + step * ec->second)) return kWaitStopped;
        if (verbose) say(stderr, msg::kReadyWaiting, reader, countdown);
    }
    say(stderr, msg::kReadyWaitFailed, reader);
    READER_Detach(ec, reader, verbose);
    return kWaitFailed;
}

namespace {

// Waits until the record after the reader's is written. Only here is the writer position (and
// this reader's active field, which nobody else should change) loaded from the control block.
Advance waitForNext(eControl* ec, int reader, ControlBlock block, uint64_t next) {
    for (;;) {
        if (stopRequested()) return Advance::Stopped;
        uint64_t written = block.writerPosition();
        if (next % kRingRecords != written % kRingRecords) {
            ec->written = written;
            ec->active = block.slotActive(reader) != 0;
            return Advance::Moved;
        }
        if (writerGone(ec, reader)) return Advance::WriterGone;
        if (!pollPause(ec)) return Advance::Stopped;
    }
}

}  // namespace

Advance READER_Advance(eControl* ec, int reader) {
    if (stopRequested()) return Advance::Stopped;
    ControlBlock block(ec->control);
    const uint64_t next = ec->readPosition + 1;
    // Records before the writer position last loaded are known to be written.
    if (next >= ec->written) {
        Advance waited = waitForNext(ec, reader, block, next);
        if (waited != Advance::Moved) return waited;
    }
    ec->readPosition = next;
    block.setSlotReadPosition(reader, next);
    if (static_cast<int64_t>(next - ec->first) > static_cast<int64_t>(ec->history)) {
        ++ec->first;
        block.setSlotFirst(reader, ec->first);
    }

    uint64_t smallest = ec->active ? ec->first : UINT64_MAX;
    bool any = ec->active;
    for (int slot = 0; slot < kMaxReaders; ++slot) {
        if (slot == reader || block.slotActive(slot) == 0) continue;
        smallest = std::min(smallest, block.slotFirst(slot));
        any = true;
    }
    block.setTmpMinFirst(smallest);
    if (!any) {
        say(stderr, msg::kNoActiveSlot, static_cast<int>(block.readersExpected()),
            static_cast<long long>(block.slotFirst(0)), static_cast<int>(block.slotActive(0)));
        return Advance::NoActiveSlot;
    }
    return Advance::Moved;
}

const uint8_t* READER_CurrentRecord(const eControl* ec, int /*reader*/) {
    return ec->ring + (ec->readPosition % kRingRecords) * kRecordSize;
}
void READER_DetachQuietly(eControl* ec, int reader) {
    if (ec->released.exchange(true)) return;
    ControlBlock block(ec->control);
    block.setSlotActive(reader, 0);
    block.decrementReadersExpected();
    block.decrementAttached();
    detachSegments(ec);
}

void READER_Detach(eControl* ec, int reader, bool verbose) {
    if (ec->released.load()) return;
    if (verbose) say(stderr, msg::kEmitterExiting, reader);
    READER_DetachQuietly(ec, reader);
}

int READER_SetReadersExpected(uint32_t pid, int count, bool verbose) {
    uint32_t key = baseKey(pid);
    if (verbose) say(stderr, msg::kSharedMemoryKey, static_cast<int>(key));
    int id = shmget(static_cast<key_t>(key | kControlKeyBits), 0, 0);
    if (id < 0 || !segmentUsable(id, kControlBytes)) {
        say(stderr, msg::kShmgetFailed);
        return 0;
    }
    void* control = shmat(id, nullptr, 0);
    if (control == reinterpret_cast<void*>(-1)) {
        say(stderr, msg::kShmatFailed);
        return 0;
    }
    int stored = 0;
    if (count >= 0 && count < kMaxReaders) {
        ControlBlock(static_cast<uint8_t*>(control)).setReadersExpected(static_cast<uint32_t>(count));
        stored = 1;
    } else {
        say(stderr, msg::kTooManyExpected, count, kMaxReaders);
    }
    shmdt(control);
    return stored;
}

}  // namespace simtally
