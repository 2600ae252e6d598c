// Reader side of the simulator's shared-memory emitter: attach to the ring and control block,
// wait for the stream to begin, step from record to record, detach.
#pragma once

#include <atomic>
#include <cstdint>

#include "clock.h"

namespace simtally {

struct eControl {
    uint32_t pid = 0;
    uint32_t key = 0;
    int32_t ringId = -1;
    int32_t controlId = -1;
    uint8_t* control = nullptr;
    const uint8_t* ring = nullptr;
    // What the waits measure time with, and the length of their second (shorter only in tests).
    Clock* clock = &monotonicClock();
    int64_t second = kNanosecondsPerSecond;
    // When the waits next ask whether the simulator's process still exists.
    int64_t nextLivenessCheck = 0;
    // This reader's own slot, which only this reader writes: kept here and stored on every
    // advance, but never loaded back from the control block, whose first cache line the writer
    // changes with every record.
    uint64_t readPosition = 0;
    uint64_t first = 0;
    uint32_t history = 0;
    bool active = false;
    // The writer position last loaded; loaded again only once the reader has caught up with it.
    uint64_t written = 0;
    // Set once the slot has been given back; detaching twice (a signal during detach) must not
    // decrement the shared counters twice.
    std::atomic<bool> released{true};
};

inline constexpr int kWaitStopped = 0;  // a terminating signal arrived while waiting
inline constexpr int kWaitReady = 1;
inline constexpr int kWaitFailed = -1;     // after its message and the detach; the run fails
inline constexpr int kWaitWriterGone = 2;  // the simulator's process ended; its stream is over

enum class Advance : uint8_t {
    Moved,         // onto the next record
    Stopped,       // a terminating signal arrived first
    WriterGone,    // the simulator's process ended without its last record
    NoActiveSlot,  // after its message: no reader is active any more; the run fails
};

// Returns the reader number 0..9, or -1 (nothing left attached).
int READER_Attach(uint32_t pid, eControl* ec, int history, bool verbose);
// kWaitReady, kWaitStopped, kWaitWriterGone, or kWaitFailed after its message and the detach.
int READER_WaitForHeader(eControl* ec, int reader, bool verbose);
// Moves onto the next record once it is written.
Advance READER_Advance(eControl* ec, int reader);
// The record the reader is at, in the ring.
const uint8_t* READER_CurrentRecord(const eControl* ec, int reader);
void READER_Detach(eControl* ec, int reader, bool verbose);
// Gives the slot back without printing; safe in a signal handler.
void READER_DetachQuietly(eControl* ec, int reader);
// For the writer's side: stores how many readers it waits for. 1 on success, else 0.
int READER_SetReadersExpected(uint32_t pid, int count, bool verbose);

}  // namespace simtally
