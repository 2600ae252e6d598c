// Worker threads: a POSIX thread with a name, a life-cycle state its loops poll, and either an owner
// that stops and joins it or a detached body that deletes its own object when it ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <pthread.h>
#include <string>

class Thread {
public:
    enum State { IDLE = 0, STARTING = 1, RUNNING = 2, STOPPING = 3 };
    // Flags of stop(); they combine. MARK alone only marks the thread stopping.
    enum StopFlags { MARK = 0, JOIN = 1, CANCEL = 2 };

    Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    virtual ~Thread();

    // Only while idle: new threads are joinable.
    void setJoinable(bool joinable);
    void setStackSize(size_t bytes);
    bool isJoinable() const;

    // Starts the thread unless it is already starting, running or stopping; a failure is logged.
    void start();
    // Marks the thread stopping; with CANCEL cancels it, with JOIN waits for it (at most once).
    // On the thread itself it only marks.
    void stop(int flags);

    // The calling thread's object, or null outside threads started through Thread.
    static Thread* self();
    bool isThreadStopping() const { return _state == STOPPING; }

    int state() const { return _state; }
    const std::string& name() const { return _name; }
    void setName(const std::string& name) { _name = name; }

    pthread_t _tid{};
    pthread_attr_t _attr;
    std::string _name;
    bool _autodelete = false;
    std::atomic<int> _state{IDLE};

protected:
    // The thread's body; the base does nothing.
    virtual void* run();

private:
    static void* entry(void* object);
    void finish();

    std::atomic<bool> _started{false};
    std::atomic<bool> _joined{false};
};
