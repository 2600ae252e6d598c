// The transfer's wait for its child, when the child has been reaped before its end is recorded.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "be_cmd_xfer.h"
#include "be_process.h"

namespace amerxd {
namespace {

// A child that has ended and been reaped here, as the signal thread reaps it before it records the end;
// its record is in the process table until the test is over.
struct ReapedTransferChild {
    ReapedTransferChild() {
        pid = fork();
        if (pid == 0) _exit(3);
        EXPECT_EQ(waitpid(pid, &waitStatus, 0), pid);
        record = new BeProcess(1, static_cast<uint64_t>(pid));
        record->status = AeProcess::RUNNING;
        PthreadMutexGuard guard(&aeProcessTable().mutex);
        aeProcessTable().addAeProcess(record);
    }
    ~ReapedTransferChild() {
        PthreadMutexGuard guard(&aeProcessTable().mutex);
        aeProcessTable().rmvAeProcess(record);
    }
    // What the signal thread does once it gets to it.
    void recordEnd() {
        PthreadMutexGuard guard(&record->mutex);
        record->exitCode = waitStatus;
        record->status = AeProcess::ENDED;
        pthread_cond_broadcast(&record->childExitedCondition);
    }

    pid_t pid = -1;
    int waitStatus = 0;
    Ptr<AeProcess> record;
};

// Waits in a thread of its own; the extractor's output is closed already, as after the child ended.
struct Waiter {
    explicit Waiter(ReapedTransferChild& child)
        : output(norda::UniqueFd(), 5, "xfer: extractor: "), thread([this, &child] {
              PthreadMutexGuard guard(&child.record->mutex);
              awaitTransferChild(*child.record, child.pid, output, status);
              returned = true;
          }) {}
    ~Waiter() {
        if (thread.joinable()) thread.join();
    }
    PipeLineLogger output;
    int status = -2;
    std::atomic<bool> returned{false};
    std::thread thread;
};

TEST(TransferWait, AReapedChildWhoseRecordIsListedIsAwaitedUntilItsEndIsRecorded) {
    ReapedTransferChild child;
    Waiter waiter(child);
    // Two of the wait's slices of at most a second pass at least, in which the signal thread has not got
    // to the record. Were the waiter to give up then, it would do so within this bound however slow
    // the machine; a waiter that waits as it should passes whatever the bound.
    auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!waiter.returned && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(waiter.returned) << "gave the child up while its end was still to be recorded";
    child.recordEnd();
    waiter.thread.join();
    EXPECT_TRUE(WIFEXITED(waiter.status));
    EXPECT_EQ(WEXITSTATUS(waiter.status), 3);
}

TEST(TransferWait, AReapedChildWhoseRecordWasRemovedIsGivenUp) {
    ReapedTransferChild child;
    {
        PthreadMutexGuard guard(&aeProcessTable().mutex);
        aeProcessTable().rmvAeProcess(child.record);  // as an exit command for its host does
    }
    Waiter waiter(child);
    waiter.thread.join();  // returns only because it gave up: nothing records the end
    EXPECT_EQ(waiter.status, -1);
}

}  // namespace
}  // namespace amerxd
