// The per-thread block cache: reuse within a size class, its bound, and every block given back when a
// thread ends, also blocks released by the thread's last destructors and blocks made on other threads.
#include <gtest/gtest.h>
#include <malloc.h>

#include <thread>
#include <vector>

#include "gds_ids.h"
#include "gds_variable.h"
#include "thread_cache.h"

namespace {

class HybridThreadCache : public ::testing::Test {
protected:
    void SetUp() override {
        if (!thread_cache::kEnabled) GTEST_SKIP() << "blocks are not cached under AddressSanitizer";
    }
};

TEST_F(HybridThreadCache, AReleasedBlockServesItsSizeClassOnly) {
    void* block = thread_cache::allocate(40);
    thread_cache::release(block, 40);
    void* larger = thread_cache::allocate(100);
    EXPECT_NE(larger, block);
    void* again = thread_cache::allocate(33);  // 33 to 48 bytes share a class
    EXPECT_EQ(again, block);
    thread_cache::release(again, 33);
    thread_cache::release(larger, 100);
}

TEST_F(HybridThreadCache, KeepsAtMostItsBoundPerClassAndNothingLarge) {
    std::thread([] {  // a thread of its own starts with nothing kept
        std::vector<void*> blocks;
        for (int i = 0; i < 100; ++i) blocks.push_back(thread_cache::allocate(200));
        void* large = thread_cache::allocate(thread_cache::kLargest + 1);
        for (void* b : blocks) thread_cache::release(b, 200);
        thread_cache::release(large, thread_cache::kLargest + 1);
        EXPECT_EQ(thread_cache::kept(), thread_cache::kKeepPerClass);
    })
        .join();
}

TEST_F(HybridThreadCache, SharedObjectsAndVariableListsComeFromTheCache) {
    std::thread([] {
        {
            GDSDatastream ds;
            ds.push_back(new GDSVariable(MERXD_VERSION_ID, "0.08"));
        }
        EXPECT_EQ(thread_cache::kept(), 2u);  // the variable and the list's storage
    }).join();
}

// Releases its blocks when the thread's thread-local objects are destroyed, after the cache's own end
// when it was made before the cache was first used.
struct LateReleaser {
    std::vector<void*> blocks;
    ~LateReleaser() {
        for (void* b : blocks) thread_cache::release(b, 256);
    }
};

TEST_F(HybridThreadCache, AnEndingThreadGivesEveryBlockBack) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer keeps its own heap, which the allocator's figures do not show";
#endif
    constexpr size_t kBlocks = 64;
    std::vector<void*> fromHere;
    auto useAndEnd = [&] {
        std::thread([&] {
            thread_local LateReleaser late;
            for (size_t i = 0; i < kBlocks; ++i) late.blocks.push_back(thread_cache::allocate(256));
            // Blocks of every class, made here and released here, then blocks made on another thread.
            std::vector<std::pair<void*, size_t>> mine;
            for (size_t size = 16; size <= thread_cache::kLargest; size += 16)
                for (size_t i = 0; i < thread_cache::kKeepPerClass; ++i)
                    mine.emplace_back(thread_cache::allocate(size), size);
            for (auto [block, size] : mine) thread_cache::release(block, size);
            for (void* block : fromHere) thread_cache::release(block, 256);
        }).join();
    };
    useAndEnd();  // what the first thread of a process costs the allocator once is not counted
    for (size_t i = 0; i < kBlocks; ++i) fromHere.push_back(::operator new(256));
    size_t baseline = mallinfo2().uordblks;
    useAndEnd();
    // Lists left undrained would hold over 30 KiB; the late releases kept past the end, over 4 KiB.
    EXPECT_LE(mallinfo2().uordblks, baseline - kBlocks * 256 + 1024);
}

}  // namespace
