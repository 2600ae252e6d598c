// Per-thread free lists by size class, bounded, given back when the thread ends.
#include "thread_cache.h"

#include <cstdint>
#include <new>

namespace thread_cache {
namespace {

constexpr size_t kGranule = 16;
constexpr size_t kClasses = kLargest / kGranule;

struct Lists {
    void* heads[kClasses];
    uint16_t counts[kClasses];
    bool registered;  // the drainer below is armed for this thread
    bool closed;      // the thread is ending: nothing more is kept
};

// Trivially destructible, so that it stays usable while other thread-local objects are destroyed.
thread_local Lists lists;

struct Drainer {
    bool armed = false;
    ~Drainer() {
        for (size_t c = 0; c < kClasses; ++c) {
            while (void* block = lists.heads[c]) {
                lists.heads[c] = *static_cast<void**>(block);
                ::operator delete(block);
            }
            lists.counts[c] = 0;
        }
        lists.closed = true;
    }
};
thread_local Drainer drainer;

// The slow paths stay out of line, so that the common path of each call needs no saved registers.
[[gnu::noinline]] void* allocateFresh(size_t size) { return ::operator new(size); }

[[gnu::noinline]] void releaseSlow(void* block, size_t size) {
    size_t c = (size - 1) / kGranule;
    if (!kEnabled || c >= kClasses) return ::operator delete(block);
    if (lists.closed || lists.counts[c] >= kKeepPerClass) return ::operator delete(block);
    if (!lists.registered) {
        drainer.armed = true;  // constructs it, so that its destructor gives the lists back at thread end
        lists.registered = true;
    }
    *static_cast<void**>(block) = lists.heads[c];
    lists.heads[c] = block;
    ++lists.counts[c];
}

}  // namespace

void* allocate(size_t size) {
    size_t c = (size - 1) / kGranule;  // a size of 0 wraps past every class
    if (!kEnabled || c >= kClasses) return allocateFresh(size);
    Lists& l = lists;
    void* block = l.heads[c];
    if (!block) return allocateFresh((c + 1) * kGranule);
    l.heads[c] = *static_cast<void**>(block);
    --l.counts[c];
    return block;
}

void release(void* block, size_t size) {
    if (!block) return;
    size_t c = (size - 1) / kGranule;
    Lists& l = lists;
    if (!kEnabled || c >= kClasses || !l.registered || l.closed || l.counts[c] >= kKeepPerClass)
        return releaseSlow(block, size);
    *static_cast<void**>(block) = l.heads[c];
    l.heads[c] = block;
    ++l.counts[c];
}

size_t kept() {
    size_t n = 0;
    for (uint16_t count : lists.counts) n += count;
    return n;
}

}  // namespace thread_cache
