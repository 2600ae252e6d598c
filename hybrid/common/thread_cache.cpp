// Per-thread free lists by size class, bounded, given back when the thread ends.
#include "thread_cache.h"

#include <cstdint>
#include <new>

namespace thread_cache {
namespace {

constexpr size_t kGranule = 16;
constexpr size_t kClasses = kLargest / kGranule;
// Enough for the objects of a few requests in flight; what is dropped beyond it goes back at once.
constexpr uint16_t kKeepPerClass = 16;

struct Lists {
    void* heads[kClasses];
    uint16_t counts[kClasses];
    bool registered;
    bool closed;  // the thread is ending: nothing more is kept
};

// Trivially destructible, so that it stays readable while other thread-local objects are destroyed.
thread_local Lists lists;

void drain(Lists& l) {
    for (size_t c = 0; c < kClasses; ++c) {
        while (void* block = l.heads[c]) {
            l.heads[c] = *static_cast<void**>(block);
            ::operator delete(block, (c + 1) * kGranule);
        }
        l.counts[c] = 0;
    }
}

struct Drainer {
    bool armed = false;
    ~Drainer() {
        drain(lists);
        lists.closed = true;
    }
};
thread_local Drainer drainer;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kBypass = true;  // every block goes back, so that the sanitizer sees each use after free
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kBypass = true;
#else
constexpr bool kBypass = false;
#endif
#else
constexpr bool kBypass = false;
#endif

}  // namespace

namespace {

// The slow paths stay out of line, so that the common path of each call needs no saved registers.
[[gnu::noinline]] void* allocateFresh(size_t size) { return ::operator new(size); }

[[gnu::noinline]] void releaseSlow(void* block, size_t size) {
    if (kBypass || size > kLargest || size == 0) return ::operator delete(block);
    size_t c = (size - 1) / kGranule;
    Lists& l = lists;
    if (l.closed || l.counts[c] >= kKeepPerClass) return ::operator delete(block, (c + 1) * kGranule);
    l.registered = true;
    drainer.armed = true;  // constructs it, so that its destructor gives the lists back at thread end
    *static_cast<void**>(block) = l.heads[c];
    l.heads[c] = block;
    ++l.counts[c];
}

}  // namespace

void* allocate(size_t size) {
    size_t c = (size - 1) / kGranule;  // a size of 0 wraps past every class
    if (kBypass || c >= kClasses) return allocateFresh(size);
    Lists& l = lists;
    void* block = l.heads[c];
    if (!block) return allocateFresh((c + 1) * kGranule);
    l.heads[c] = *static_cast<void**>(block);
    --l.counts[c];
    return block;
}

void release(void* block, size_t size) {
    size_t c = (size - 1) / kGranule;
    Lists& l = lists;
    if (kBypass || !block || c >= kClasses || !l.registered || l.closed || l.counts[c] >= kKeepPerClass)
        return block ? releaseSlow(block, size) : void();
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
