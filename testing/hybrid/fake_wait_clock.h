// A wait clock for unit tests: a wait that nothing ends runs out at once and moves the clock on by its
// whole length, so that a time-out of many seconds is seen without the seconds passing.
#pragma once

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "wait_time.h"

class FakeWaitClock : public WaitClock {
public:
    int64_t nowMs() override { return now_.load(); }
    int64_t settingMs(int64_t seconds) override { return seconds * 1000; }

    // What is ready already is reported as poll would; a wait without limit waits for real, since only
    // an event can end it.
    int poll(pollfd* fds, nfds_t count, int timeoutMs) override {
        int rc = ::poll(fds, count, 0);
        if (rc != 0 || timeoutMs == 0) return rc;
        if (timeoutMs < 0) return ::poll(fds, count, -1);
        runOut(timeoutMs);
        return 0;
    }

    void waitFor(std::condition_variable&, std::unique_lock<std::mutex>&, int64_t timeoutMs) override {
        runOut(timeoutMs);
    }

    bool kernelKeepsTime() const override { return false; }

    // The lengths of the waits that ran out, in order.
    std::vector<int64_t> waits() const {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<int64_t> lengths;
        for (const Wait& wait : waits_) lengths.push_back(wait.ms);
        return lengths;
    }
    // The same, of one thread only. Where two threads wait on this clock, each moves it on under the
    // other: a wait towards a deadline then lasts only what the other thread left of it.
    std::vector<int64_t> waitsOf(std::thread::id thread) const {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<int64_t> lengths;
        for (const Wait& wait : waits_)
            if (wait.thread == thread) lengths.push_back(wait.ms);
        return lengths;
    }
    // The threads whose waits ran out, in the order of their first.
    std::vector<std::thread::id> waiters() const {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::thread::id> threads;
        for (const Wait& wait : waits_)
            if (std::find(threads.begin(), threads.end(), wait.thread) == threads.end()) threads.push_back(wait.thread);
        return threads;
    }
    // Waits (for real, bounded by a minute) until `count` waits have run out in all; false if they
    // did not. For a test that must see a thread go on waiting before it acts.
    bool awaitWaits(size_t count) const {
        return awaitCondition([&] { return waitCount() >= count; });
    }
    // The same, until `count` threads have each had a wait run out.
    bool awaitWaiters(size_t count) const {
        return awaitCondition([&] { return waiters().size() >= count; });
    }
    // How far the clock has moved on.
    int64_t elapsedMs() const { return now_.load() - kStartMs; }

private:
    struct Wait {
        std::thread::id thread;
        int64_t ms;
    };

    template <class Condition>
    static bool awaitCondition(Condition condition) {
        auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!condition() && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return condition();
    }

    size_t waitCount() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return waits_.size();
    }

    // Not zero, so that a deadline computed from it is never mistaken for "none".
    static constexpr int64_t kStartMs = 1000000;

    void runOut(int64_t ms) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            waits_.push_back(Wait{std::this_thread::get_id(), ms});
            now_ += ms;
        }
        // A loop that waits again at once leaves the processor to the thread it waits for.
        std::this_thread::yield();
    }

    std::atomic<int64_t> now_{kStartMs};
    mutable std::mutex mutex_;
    std::vector<Wait> waits_;
};
