// Accessors for the control block shared by the simulator's emitter and its readers.
// Every field is big-endian; the counters shared by all parties change only by atomic
// read-modify-write on the encoded word, and positions travel with acquire/release order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace simtally {

inline constexpr size_t kRingRecords = 65536;
inline constexpr size_t kRecordSize = 288;
inline constexpr size_t kRingBytes = kRingRecords * kRecordSize;
inline constexpr int kMaxReaders = 10;
inline constexpr size_t kSlotBytes = 24;
inline constexpr size_t kControlBytes = 40 + kMaxReaders * kSlotBytes;

class ControlBlock {
public:
    explicit ControlBlock(uint8_t* base) : base_(base) {}

    uint32_t attached() const;
    // Adds one and returns the value before the addition.
    uint32_t incrementAttached();
    void decrementAttached();  // never below zero
    uint32_t readersExpected() const;
    void decrementReadersExpected();  // never below zero
    void setReadersExpected(uint32_t value);

    uint64_t writerPosition() const;  // acquire
    void setTmpMinFirst(uint64_t value);

    uint64_t slotFirst(int slot) const;
    uint64_t slotReadPosition(int slot) const;
    uint32_t slotHistory(int slot) const;
    uint32_t slotActive(int slot) const;
    void setSlotFirst(int slot, uint64_t value);         // release
    void setSlotReadPosition(int slot, uint64_t value);  // release
    void setSlotHistory(int slot, uint32_t value);
    void setSlotActive(int slot, uint32_t value);

private:
    uint8_t* field(size_t offset) const { return base_ + offset; }
    static size_t slotOffset(int slot, size_t within);

    uint8_t* base_;
};

}  // namespace simtally
