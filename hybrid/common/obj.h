// Intrusive reference counting: Obj is the base of every shared object, Ptr<T> the only way to hold one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "check.h"
#include "thread_cache.h"

class Obj {
public:
    Obj() = default;
    // A copy is a new object: it starts unheld like any other.
    Obj(const Obj&) {}
    Obj& operator=(const Obj&) { return *this; }
    virtual ~Obj() = default;

    // Requests make and drop several shared objects each; they come from this thread's cache.
    static void* operator new(size_t size) { return thread_cache::allocate(size); }
    static void operator delete(void* block, size_t size) { thread_cache::release(block, size); }

    uint32_t refCount() const { return _refCount.load(std::memory_order_relaxed); }

    void addRef() { _refCount.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; true when it was the last one and the caller must delete the object.
    bool dropRef() { return _refCount.fetch_sub(1, std::memory_order_acq_rel) == 1; }

private:
    // Atomic because records and sockets are released on other threads than the ones that took them.
    std::atomic<uint32_t> _refCount{0};
};

template <class T>
class Ptr {
public:
    Ptr() = default;
    Ptr(std::nullptr_t) {}
    Ptr(T* object) : _ptr(object) { acquire(_ptr); }
    Ptr(const Ptr& other) : _ptr(other._ptr) { acquire(_ptr); }
    Ptr(Ptr&& other) noexcept : _ptr(std::exchange(other._ptr, nullptr)) {}
    template <class U>
    Ptr(const Ptr<U>& other) : _ptr(other.get()) {
        acquire(_ptr);
    }
    ~Ptr() { release(_ptr); }

    Ptr& operator=(T* object) {
        acquire(object);  // first, so that assigning the held object keeps it alive
        T* old = std::exchange(_ptr, object);
        release(old);
        return *this;
    }
    // NOLINTNEXTLINE(bugprone-unhandled-self-assignment): the pointer assignment acquires before it releases
    Ptr& operator=(const Ptr& other) { return *this = other._ptr; }
    Ptr& operator=(Ptr&& other) noexcept {
        if (this != &other) {
            T* old = std::exchange(_ptr, std::exchange(other._ptr, nullptr));
            release(old);
        }
        return *this;
    }

    T* operator->() const {
        HYBRID_CHECK(_ptr != 0);
        return _ptr;
    }
    T& operator*() const {
        HYBRID_CHECK(_ptr != 0);
        return *_ptr;
    }
    operator T*() const {
        HYBRID_CHECK(_ptr != 0);
        return _ptr;
    }

    // Null tests and comparisons read the pointer without the non-null check.
    T* get() const { return _ptr; }
    bool isNull() const { return _ptr == nullptr; }
    explicit operator bool() const { return _ptr != nullptr; }
    void reset() { release(std::exchange(_ptr, nullptr)); }

private:
    static void acquire(T* object) {
        if (object) object->addRef();
    }
    static void release(T* object) {
        if (object && object->dropRef()) delete object;
    }

    T* _ptr = nullptr;
};

template <class T, class U>
bool operator==(const Ptr<T>& a, const Ptr<U>& b) {
    return a.get() == b.get();
}
template <class T>
bool operator==(const Ptr<T>& a, std::nullptr_t) {
    return a.get() == nullptr;
}

// The object as a more derived type, or null when it is not one.
template <class U, class T>
Ptr<U> dynamicPtrCast(const Ptr<T>& p) {
    return Ptr<U>(dynamic_cast<U*>(p.get()));
}
