// The writer-side routine that announces how many readers the emitter waits for.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "control_block.h"
#include "reader.h"

namespace {

// A control block under this test process's keys, removed at the end.
class OwnControlBlock {
public:
    OwnControlBlock() {
        // The key is the pid shifted left two bits with the lowest bit set, so pid 1000 gives
        // 4001. IPC_EXCL refuses a segment that already exists, which leaves id_ at -1 and bytes_
        // null; a new segment starts zero-filled.
        id_ = shmget(static_cast<key_t>((static_cast<uint32_t>(getpid()) << 2) | 1), simtally::kControlBytes,
                     IPC_CREAT | IPC_EXCL | 0600);
        if (id_ >= 0) bytes_ = static_cast<uint8_t*>(shmat(id_, nullptr, 0));
    }
    // System V segments outlive their process, so without IPC_RMID a later process with the same
    // pid would fail the exclusive create.
    ~OwnControlBlock() {
        if (bytes_) shmdt(bytes_);
        if (id_ >= 0) shmctl(id_, IPC_RMID, nullptr);
    }
    bool ok() const { return bytes_ != nullptr; }
    const uint8_t* bytes() const { return bytes_; }

private:
    int id_ = -1;
    uint8_t* bytes_ = nullptr;
};

TEST(SimtallySetReadersExpected, StoresCountsUpToNine) {
    auto pid = static_cast<uint32_t>(getpid());
    testing::internal::CaptureStderr();
    EXPECT_EQ(simtally::READER_SetReadersExpected(pid, 3, false), 0);  // no block yet
    {
        OwnControlBlock block;
        ASSERT_TRUE(block.ok());
        EXPECT_EQ(simtally::READER_SetReadersExpected(pid, 3, false), 1);
        // The count is a big-endian 32-bit value in bytes 8 to 11: 3 puts 0 first and 3 last.
        EXPECT_EQ(block.bytes()[8], 0);
        EXPECT_EQ(block.bytes()[11], 3);
        EXPECT_EQ(simtally::READER_SetReadersExpected(pid, 10, false), 0);
        // A refused count leaves the earlier 3 in place.
        EXPECT_EQ(block.bytes()[11], 3);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "ERROR: shmget returned -1\nERROR: readers_expected 10 exceeded MAXIMUM readers 10\n");
}

}  // namespace
