// Thread: start with bounded retries, the entry and finish steps, and stop (mark, cancel, join).
#include "thread.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sched.h>

#include "log.h"

namespace {

thread_local Thread* currentThread = nullptr;

// A temporary shortage of threads is retried this often, with this pause between tries.
constexpr int kStartAttempts = 50;
constexpr long kStartBackoffNs = 10 * 1000 * 1000;

std::string errorText(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

Thread::Thread() {
    int rc = pthread_attr_init(&_attr);
    if (rc != 0) Log::get() << LogLevel(1) << "pthread_attr_init: " << errorText(rc) << LogEnd;
    setJoinable(true);
}

Thread::~Thread() {
    stop(JOIN);
    pthread_attr_destroy(&_attr);
}

void Thread::setJoinable(bool joinable) {
    if (_state == IDLE)
        pthread_attr_setdetachstate(&_attr, joinable ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);
}

void Thread::setStackSize(size_t bytes) {
    if (_state == IDLE) pthread_attr_setstacksize(&_attr, bytes);
}

bool Thread::isJoinable() const {
    int detach = PTHREAD_CREATE_JOINABLE;
    pthread_attr_getdetachstate(&_attr, &detach);
    return detach == PTHREAD_CREATE_JOINABLE;
}

Thread* Thread::self() { return currentThread; }

void* Thread::run() { return nullptr; }

void Thread::start() {
    int expected = IDLE;
    if (!_state.compare_exchange_strong(expected, STARTING)) return;
    bool autodelete = _autodelete;  // the new thread may delete the object before create returns
    _joined = false;
    _started = true;
    int rc = 0;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        rc = pthread_create(&_tid, &_attr, entry, this);
        if (rc != EAGAIN) break;
        timespec pause{0, kStartBackoffNs};
        nanosleep(&pause, nullptr);
    }
    if (rc == 0) {
        sched_yield();
        return;
    }
    _started = false;
    _state = IDLE;
    Log::get() << LogLevel(2) << "Thread::start() " << errorText(rc) << LogEnd;
    // Its creator has let go of a self-deleting thread: nobody else would free it.
    if (autodelete) delete this;
}

void* Thread::entry(void* object) {
    auto* thread = static_cast<Thread*>(object);
    currentThread = thread;  // _tid is already set by pthread_create
    int expected = STARTING;
    thread->_state.compare_exchange_strong(expected, RUNNING);  // a stop while starting stays
    // Also runs when the thread is cancelled (the unwinding destroys this guard).
    struct Finish {
        Thread* thread;
        ~Finish() { thread->finish(); }
    } finish{thread};
    return thread->run();
}

void Thread::finish() {
    bool autodelete = _autodelete;
    _state = IDLE;                // from here an owner that polls the state may delete a joinable object
    if (autodelete) delete this;  // still this thread's object: its destructor's stop() neither cancels nor joins
    currentThread = nullptr;
}

void Thread::stop(int flags) {
    if (!_started) return;
    bool onItself = self() == this;
    // Only a live thread is marked: a plain store could land just after the thread's own finish step
    // and leave an ended thread stopping for good.
    int state = _state;
    while (state != IDLE && !_state.compare_exchange_weak(state, STOPPING)) {}
    if (state != IDLE) {
        if (onItself) return;
        if (flags & CANCEL) {
            pthread_cancel(_tid);
            sched_yield();
        }
    } else if (onItself) {
        return;
    }
    if ((flags & JOIN) && isJoinable() && !_joined.exchange(true)) pthread_join(_tid, nullptr);
}
