// The layer's only lock: a POSIX mutex of a fixed type whose misuse stops the program, and its scoped guard.
#pragma once

#include <pthread.h>

class PthreadMutex {
public:
    PthreadMutex() = default;
    PthreadMutex(const PthreadMutex&) = delete;
    PthreadMutex& operator=(const PthreadMutex&) = delete;
    virtual ~PthreadMutex();

    // type: PTHREAD_MUTEX_RECURSIVE (1) or PTHREAD_MUTEX_ERRORCHECK (2).
    void init(int type);
    int Lock();
    int Unlock(bool assert_rc0 = true);

    // The thread that completed the last Lock (still set after Unlock).
    pthread_t owner() const { return _owner; }
    // For condition variables that wait on this mutex.
    pthread_mutex_t* native() { return &_mutex; }

private:
    pthread_t _owner{};
    pthread_mutex_t _mutex{};
    pthread_mutexattr_t _attr{};
    bool _initialised = false;
};

class PthreadMutexGuard {
public:
    explicit PthreadMutexGuard(PthreadMutex* mutex) : _mutex(mutex) {
        if (_mutex) _mutex->Lock();
    }
    PthreadMutexGuard(const PthreadMutexGuard&) = delete;
    PthreadMutexGuard& operator=(const PthreadMutexGuard&) = delete;
    ~PthreadMutexGuard() { unlock(); }

    // Ends the locked region early (e.g. to hand over from one lock to another).
    void unlock() {
        if (_mutex) {
            _mutex->Unlock(true);
            _mutex = nullptr;
        }
    }

private:
    PthreadMutex* _mutex;
};
