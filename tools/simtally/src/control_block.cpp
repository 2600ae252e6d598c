// The control block's shared counters: atomic read-modify-write on their encoded words.
#include "control_block.h"

namespace simtally {

uint32_t ControlBlock::addClamped(size_t offset, int delta) {
    auto word = word32(offset);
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

uint32_t ControlBlock::incrementAttached() { return addClamped(kAttached, +1); }
void ControlBlock::decrementAttached() { addClamped(kAttached, -1); }
void ControlBlock::decrementReadersExpected() { addClamped(kReadersExpected, -1); }

}  // namespace simtally
