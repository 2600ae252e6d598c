// Accessors for the control block shared by the simulator's emitter and its readers.
// Every field is big-endian; the counters shared by all parties change only by atomic
// read-modify-write on the encoded word, and positions travel with acquire/release order.
// Offsets, byte order and memory order are in this one place; the loads and stores are inline
// because the reader makes several of them for every record.
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "byte_order.h"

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

    uint32_t attached() const { return load32(kAttached, std::memory_order_acquire); }
    // Adds one and returns the value before the addition.
    uint32_t incrementAttached();
    void decrementAttached();  // never below zero
    uint32_t readersExpected() const { return load32(kReadersExpected, std::memory_order_acquire); }
    void decrementReadersExpected();  // never below zero
    void setReadersExpected(uint32_t value) { store32(kReadersExpected, value, std::memory_order_release); }

    uint64_t writerPosition() const { return load64(kWriterPosition, std::memory_order_acquire); }
    void setTmpMinFirst(uint64_t value) { store64(kTmpMinFirst, value, std::memory_order_release); }

    uint64_t slotFirst(int slot) const { return load64(slotOffset(slot, kSlotFirst), std::memory_order_acquire); }
    uint64_t slotReadPosition(int slot) const {
        return load64(slotOffset(slot, kSlotReadPosition), std::memory_order_acquire);
    }
    uint32_t slotHistory(int slot) const { return load32(slotOffset(slot, kSlotHistory), std::memory_order_relaxed); }
    uint32_t slotActive(int slot) const { return load32(slotOffset(slot, kSlotActive), std::memory_order_acquire); }
    void setSlotFirst(int slot, uint64_t value) {
        store64(slotOffset(slot, kSlotFirst), value, std::memory_order_release);
    }
    void setSlotReadPosition(int slot, uint64_t value) {
        store64(slotOffset(slot, kSlotReadPosition), value, std::memory_order_release);
    }
    void setSlotHistory(int slot, uint32_t value) {
        store32(slotOffset(slot, kSlotHistory), value, std::memory_order_relaxed);
    }
    void setSlotActive(int slot, uint32_t value) {
        store32(slotOffset(slot, kSlotActive), value, std::memory_order_release);
    }

private:
    static constexpr size_t kAttached = 4;
    static constexpr size_t kReadersExpected = 8;
    static constexpr size_t kWriterPosition = 24;
    static constexpr size_t kTmpMinFirst = 32;
    static constexpr size_t kSlots = 40;
    static constexpr size_t kSlotFirst = 0;
    static constexpr size_t kSlotReadPosition = 8;
    static constexpr size_t kSlotHistory = 16;
    static constexpr size_t kSlotActive = 20;

    static_assert(std::atomic_ref<uint32_t>::is_always_lock_free);
    static_assert(std::atomic_ref<uint64_t>::is_always_lock_free);

    static size_t slotOffset(int slot, size_t within) {
        assert(slot >= 0 && slot < kMaxReaders);
        return kSlots + static_cast<size_t>(slot) * kSlotBytes + within;
    }
    std::atomic_ref<uint32_t> word32(size_t offset) const {
        return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base_ + offset));
    }
    std::atomic_ref<uint64_t> word64(size_t offset) const {
        return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(base_ + offset));
    }
    uint32_t load32(size_t offset, std::memory_order order) const {
        return decode_be32_word(word32(offset).load(order));
    }
    uint64_t load64(size_t offset, std::memory_order order) const {
        return decode_be64_word(word64(offset).load(order));
    }
    void store32(size_t offset, uint32_t v, std::memory_order order) {
        word32(offset).store(encode_be32_word(v), order);
    }
    void store64(size_t offset, uint64_t v, std::memory_order order) {
        word64(offset).store(encode_be64_word(v), order);
    }
    // Applies `delta` to the big-endian counter; a decrement stops at zero. Returns the old value.
    uint32_t addClamped(size_t offset, int delta);

    uint8_t* base_;
};

}  // namespace simtally
