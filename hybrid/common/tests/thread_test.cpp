// Thread life cycle: start, stop by mark, by cancel and join, self-deleting threads, join at most once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "thread.h"

namespace {

using namespace std::chrono_literals;

// Waits (bounded) until the predicate holds.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Loops until told to stop, counting its runs and remembering what Thread::self() said.
class Poller : public Thread {
public:
    std::atomic<int> runs{0};
    std::atomic<bool> sawSelf{false};
    std::atomic<bool> stopItself{false};

protected:
    void* run() override {
        ++runs;
        sawSelf = Thread::self() == this;
        while (!isThreadStopping()) {
            if (stopItself) stop(MARK);
            usleep(1000);
        }
        return nullptr;
    }
};

TEST(HybridThread, StartRunStopByMarkAndJoin) {
    Poller t;
    EXPECT_EQ(Thread::self(), nullptr);
    EXPECT_EQ(t.state(), Thread::IDLE);
    t.start();
    ASSERT_TRUE(eventually([&] { return t.state() == Thread::RUNNING; }));
    t.start();  // already running: nothing happens
    t.stop(Thread::JOIN);
    EXPECT_EQ(t.runs, 1);
    EXPECT_TRUE(t.sawSelf);
    EXPECT_EQ(t.state(), Thread::IDLE);
    t.stop(Thread::JOIN);  // joined already: must not join again
}

TEST(HybridThread, StopFromTheThreadItselfOnlyMarks) {
    Poller t;
    t.stopItself = true;
    t.start();
    ASSERT_TRUE(eventually([&] { return t.runs == 1 && t.state() == Thread::IDLE; }));
    t.stop(Thread::JOIN);
}

TEST(HybridThread, StopWhileStartingStillEnds) {
    for (int i = 0; i < 100; ++i) {
        Poller t;
        t.start();
        t.stop(Thread::JOIN);  // would wait forever if a starting thread were joined unmarked
        EXPECT_EQ(t.state(), Thread::IDLE);
    }
}

// Returns as soon as it is released, so that its end races the owner's stop.
class Released : public Thread {
public:
    std::atomic<bool> go{false};

protected:
    void* run() override {
        while (!go) sched_yield();
        return nullptr;
    }
};

TEST(HybridThread, StopRacingTheThreadsEndLeavesItIdle) {
    auto end = std::chrono::steady_clock::now() + 2s;
    for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < end; ++i) {
        Released t;
        t.start();
        ASSERT_TRUE(eventually([&] { return t.state() == Thread::RUNNING; }));
        t.go = true;
        t.stop(Thread::JOIN);
        ASSERT_EQ(t.state(), Thread::IDLE) << "round " << i;  // an ended thread is idle, not stopping
    }
}

class Sleeper : public Thread {
public:
    std::atomic<bool> inside{false};

protected:
    void* run() override {
        inside = true;
        for (;;) pause();  // a cancellation point that never returns by itself
    }
};

TEST(HybridThread, CancelAndJoin) {
    Sleeper t;
    t.start();
    ASSERT_TRUE(eventually([&] { return t.inside.load(); }));
    t.stop(Thread::CANCEL | Thread::JOIN);
    EXPECT_EQ(t.state(), Thread::IDLE);  // the finish step ran on cancellation
}

TEST(HybridThread, NeverStartedAndSettingsAfterStart) {
    Poller idle;
    idle.stop(Thread::JOIN);  // returns at once
    EXPECT_TRUE(idle.isJoinable());
    Poller t;
    t.start();
    t.setJoinable(false);
    EXPECT_TRUE(t.isJoinable());
    t.stop(Thread::JOIN);
}

std::mutex deathsMutex;
std::condition_variable deathsChanged;
int deaths = 0;
std::vector<pid_t> selfDeletingTids;  // the system's ids of the threads, under deathsMutex

// Whether the system still runs a thread of this process with that id.
bool taskAlive(pid_t tid) { return access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0; }

class SelfDeleting : public Thread {
public:
    SelfDeleting() {
        _autodelete = true;
        setJoinable(false);
    }
    ~SelfDeleting() override {
        std::lock_guard<std::mutex> lock(deathsMutex);
        ++deaths;
        deathsChanged.notify_all();
    }

protected:
    void* run() override {
        std::lock_guard<std::mutex> lock(deathsMutex);
        selfDeletingTids.push_back(gettid());
        return nullptr;
    }
};

TEST(HybridThread, SelfDeletingThreadIsDestroyedExactlyOnce) {
    deaths = 0;
    selfDeletingTids.clear();
    constexpr int kThreads = 20;
    for (int i = 0; i < kThreads; ++i) (new SelfDeleting)->start();
    std::unique_lock<std::mutex> lock(deathsMutex);
    ASSERT_TRUE(deathsChanged.wait_for(lock, 10s, [] { return deaths >= kThreads; }));
    std::vector<pid_t> tids = selfDeletingTids;
    lock.unlock();
    // Once every one of them has left the system, no second, wrong deletion can come any more.
    EXPECT_TRUE(eventually([&] { return std::none_of(tids.begin(), tids.end(), taskAlive); }));
    lock.lock();
    EXPECT_EQ(deaths, kThreads);
}

}  // namespace
