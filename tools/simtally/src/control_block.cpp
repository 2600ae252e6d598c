// Control block field access: offsets, byte order and memory order in one place.
#include "control_block.h"

#include <atomic>
#include <cassert>

#include "byte_order.h"

namespace simtally {

namespace {

constexpr size_t kAttached = 4;
constexpr size_t kReadersExpected = 8;
constexpr size_t kWriterPosition = 24;
constexpr size_t kTmpMinFirst = 32;
constexpr size_t kSlots = 40;
constexpr size_t kSlotFirst = 0;
constexpr size_t kSlotReadPosition = 8;
constexpr size_t kSlotHistory = 16;
constexpr size_t kSlotActive = 20;

static_assert(std::atomic_ref<uint32_t>::is_always_lock_free);
static_assert(std::atomic_ref<uint64_t>::is_always_lock_free);

std::atomic_ref<uint32_t> word32(uint8_t* p) { return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(p)); }
std::atomic_ref<uint64_t> word64(uint8_t* p) { return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(p)); }

uint32_t load32(uint8_t* p, std::memory_order order = std::memory_order_relaxed) {
    return decode_be32_word(word32(p).load(order));
}

uint64_t load64(uint8_t* p, std::memory_order order = std::memory_order_relaxed) {
    return decode_be64_word(word64(p).load(order));
}

void store32(uint8_t* p, uint32_t v, std::memory_order order = std::memory_order_relaxed) {
    word32(p).store(encode_be32_word(v), order);
}

void store64(uint8_t* p, uint64_t v, std::memory_order order = std::memory_order_relaxed) {
    word64(p).store(encode_be64_word(v), order);
}

// Applies `delta` to the big-endian counter at p; a decrement stops at zero. Returns the old value.
uint32_t addClamped(uint8_t* p, int delta) {
    auto word = word32(p);
    uint32_t raw = word.load(std::memory_order_relaxed);
    for (;;) {
        uint32_t old = decode_be32_word(raw);
        uint32_t next = delta < 0 ? (old == 0 ? 0 : old - 1) : old + 1;
        if (next == old) return old;
        if (word.compare_exchange_weak(raw, encode_be32_word(next), std::memory_order_acq_rel,
                                       std::memory_order_relaxed))
            return old;
    }
}

}  // namespace

size_t ControlBlock::slotOffset(int slot, size_t within) {
    assert(slot >= 0 && slot < kMaxReaders);
    return kSlots + static_cast<size_t>(slot) * kSlotBytes + within;
}

uint32_t ControlBlock::attached() const { return load32(field(kAttached), std::memory_order_acquire); }
uint32_t ControlBlock::incrementAttached() { return addClamped(field(kAttached), +1); }
void ControlBlock::decrementAttached() { addClamped(field(kAttached), -1); }
uint32_t ControlBlock::readersExpected() const { return load32(field(kReadersExpected), std::memory_order_acquire); }
void ControlBlock::decrementReadersExpected() { addClamped(field(kReadersExpected), -1); }
void ControlBlock::setReadersExpected(uint32_t value) {
    store32(field(kReadersExpected), value, std::memory_order_release);
}

uint64_t ControlBlock::writerPosition() const { return load64(field(kWriterPosition), std::memory_order_acquire); }
void ControlBlock::setTmpMinFirst(uint64_t value) { store64(field(kTmpMinFirst), value, std::memory_order_release); }

uint64_t ControlBlock::slotFirst(int slot) const {
    return load64(field(slotOffset(slot, kSlotFirst)), std::memory_order_acquire);
}
uint64_t ControlBlock::slotReadPosition(int slot) const {
    return load64(field(slotOffset(slot, kSlotReadPosition)), std::memory_order_acquire);
}
uint32_t ControlBlock::slotHistory(int slot) const { return load32(field(slotOffset(slot, kSlotHistory))); }
uint32_t ControlBlock::slotActive(int slot) const {
    return load32(field(slotOffset(slot, kSlotActive)), std::memory_order_acquire);
}
void ControlBlock::setSlotFirst(int slot, uint64_t value) {
    store64(field(slotOffset(slot, kSlotFirst)), value, std::memory_order_release);
}
void ControlBlock::setSlotReadPosition(int slot, uint64_t value) {
    store64(field(slotOffset(slot, kSlotReadPosition)), value, std::memory_order_release);
}
void ControlBlock::setSlotHistory(int slot, uint32_t value) { store32(field(slotOffset(slot, kSlotHistory)), value); }
void ControlBlock::setSlotActive(int slot, uint32_t value) {
    store32(field(slotOffset(slot, kSlotActive)), value, std::memory_order_release);
}

}  // namespace simtally
