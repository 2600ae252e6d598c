// Small blocks kept per thread for reuse: every request makes and drops the same few objects
// (variables, their lists, a command and its reply), and a free list of this thread's own is
// cheaper than a round through the general allocator for each of them.
#pragma once

#include <cstddef>
#include <memory>

namespace thread_cache {

// Blocks of at most this many bytes are cached, at most kKeepPerClass of each 16-byte size class per
// thread; larger ones, and those past the bound, go to the general allocator.
inline constexpr size_t kLargest = 256;
inline constexpr size_t kKeepPerClass = 16;

// Under AddressSanitizer every block goes back at once, so that each use after release is seen.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kEnabled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kEnabled = false;
#else
inline constexpr bool kEnabled = true;
#endif
#else
inline constexpr bool kEnabled = true;
#endif

// A block of at least size bytes, for release() with the same size on any thread.
void* allocate(size_t size);
void release(void* block, size_t size);

// Blocks the calling thread keeps for reuse (for tests).
size_t kept();

// An allocator for standard containers that takes its blocks from the cache.
template <class T>
struct Allocator {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "blocks have the general allocator's alignment");
    using value_type = T;
    Allocator() = default;
    template <class U>
    Allocator(const Allocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(thread_cache::allocate(n * sizeof(T))); }
    void deallocate(T* p, size_t n) { thread_cache::release(p, n * sizeof(T)); }
    friend bool operator==(const Allocator&, const Allocator&) { return true; }
};

}  // namespace thread_cache
