// PthreadMutex types, owner, checked misuse, and the guard's early unlock.
#include <gtest/gtest.h>

#include <thread>

#include "pthread_mutex.h"

namespace {

// Recursive and error-checking mutexes are locked, released and misused, with results read from
// return codes, from trylock on the native handle, or from the program stopping. Second threads
// probe or misuse a mutex held by the main thread, and are joined before their result is read.
TEST(HybridMutex, RecursiveMutexNeedsOneUnlockPerLock) {
    PthreadMutex m;
    m.init(PTHREAD_MUTEX_RECURSIVE);
    EXPECT_EQ(m.Lock(), 0);
    EXPECT_EQ(m.Lock(), 0);
    EXPECT_TRUE(pthread_equal(m.owner(), pthread_self()));
    EXPECT_EQ(m.Unlock(), 0);
    int triedFromOther = -1;
    // One of two locks is still held. The try must come from another thread, since the owner of a
    // recursive mutex would succeed.
    std::thread([&] { triedFromOther = pthread_mutex_trylock(m.native()); }).join();
    EXPECT_EQ(triedFromOther, EBUSY);
    EXPECT_EQ(m.Unlock(), 0);
    std::thread([&] {
        triedFromOther = pthread_mutex_trylock(m.native());
        // The thread that got the lock must also release it, before it ends.
        if (triedFromOther == 0) pthread_mutex_unlock(m.native());
    }).join();
    EXPECT_EQ(triedFromOther, 0);
}

TEST(HybridMutexDeathTest, ErrorCheckingMutexStopsOnASecondLock) {
    // The statement runs in a child process, so the stop does not end the test program.
    EXPECT_DEATH(
        {
            PthreadMutex m;
            m.init(PTHREAD_MUTEX_ERRORCHECK);
            m.Lock();
            m.Lock();
        },
        "rc == 0");
}

TEST(HybridMutexDeathTest, CheckedUnlockByANonHolderStops) {
    EXPECT_DEATH(
        {
            PthreadMutex m;
            m.init(PTHREAD_MUTEX_ERRORCHECK);
            m.Unlock(true);
        },
        "!assert_rc0 \\|\\| rc == 0");
}

TEST(HybridMutex, UncheckedUnlockByANonHolderReportsAndChangesNothing) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "unlocking from a thread that does not hold the mutex is what ThreadSanitizer reports";
#endif
    PthreadMutex m;
    m.init(PTHREAD_MUTEX_ERRORCHECK);
    m.Lock();
    int rc = 0;
    std::thread([&] { rc = m.Unlock(false); }).join();
    EXPECT_NE(rc, 0);
    EXPECT_EQ(m.Unlock(), 0);  // still held by this thread
}

TEST(HybridMutex, GuardUnlocksOnceAndAcceptsNull) {
    PthreadMutex m;
    m.init(PTHREAD_MUTEX_ERRORCHECK);
    {
        PthreadMutexGuard guard(&m);
        // The holder itself gets EBUSY from trylock, which shows that the guard has locked the
        // mutex.
        EXPECT_EQ(pthread_mutex_trylock(m.native()), EBUSY);
        guard.unlock();
        EXPECT_EQ(pthread_mutex_trylock(m.native()), 0);
        // Releases the lock taken by the trylock above, so the guard's destructor meets a free
        // mutex and a second unlock would be noticed.
        m.Unlock();
    }  // the destructor must not unlock a second time (that would stop the program)
    PthreadMutexGuard none(nullptr);
    none.unlock();
}

}  // namespace
