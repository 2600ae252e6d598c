// Reference counting: one deletion per object, null handling, and counts changed from many threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "obj.h"

namespace {

// The object adds one to an outside counter when it is destroyed, so the tests can tell a missing
// deletion from a double one even after the object is gone. Pointers are copied, assigned, cast
// and cleared, while refCount shows how many of them hold the object. The counter belongs to the
// test and must outlive each pointer to the object.
struct Counted : Obj {
    explicit Counted(int* deaths) : deaths(deaths) {}
    ~Counted() override { ++*deaths; }
    int* deaths;
};

TEST(HybridObj, CopiesDeleteTheObjectOnceOnTheLastRelease) {
    int deaths = 0;
    {
        Ptr<Counted> a(new Counted(&deaths));
        {
            // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): copying is what is tested
            Ptr<Counted> b(a);
            EXPECT_EQ(a->refCount(), 2u);
        }
        EXPECT_EQ(deaths, 0);
        EXPECT_EQ(a->refCount(), 1u);
    }
    EXPECT_EQ(deaths, 1);
}

TEST(HybridObj, AssigningTheHeldObjectKeepsIt) {
    int deaths = 0;
    Ptr<Counted> a(new Counted(&deaths));
    Counted* raw = a.get();
    // The count is 1 here. Releasing the old object before taking the new one would delete the
    // very object being assigned.
    a = raw;
    a = a;
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(a->refCount(), 1u);
    a = nullptr;
    EXPECT_EQ(deaths, 1);
}

TEST(HybridObj, AssignmentReleasesTheOldObject) {
    int first = 0, second = 0;
    Ptr<Counted> a(new Counted(&first));
    Ptr<Counted> b(new Counted(&second));
    a = b;
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(b->refCount(), 2u);
}

TEST(HybridObj, NullPtrTestsWithoutStopping) {
    Ptr<Counted> p(static_cast<Counted*>(nullptr));
    EXPECT_TRUE(p.isNull());
    EXPECT_FALSE(p);
    EXPECT_TRUE(p == nullptr);
}

TEST(HybridObjDeathTest, DereferencingNullStopsWithTheCheckedExpression) {
    Ptr<Counted> p;
    // Member access, dereferencing and conversion to a raw pointer are each checked, and the
    // pattern is the text of the failed check.
    EXPECT_DEATH((void)p->deaths, "_ptr != 0");
    EXPECT_DEATH((void)*p, "_ptr != 0");
    EXPECT_DEATH((void)static_cast<Counted*>(p), "_ptr != 0");
}

TEST(HybridObj, DerivedPointersShareTheCount) {
    int deaths = 0;
    Ptr<Counted> d(new Counted(&deaths));
    Ptr<Obj> base(d);
    EXPECT_EQ(d->refCount(), 2u);
    Ptr<Counted> back = dynamicPtrCast<Counted>(base);
    EXPECT_EQ(back.get(), d.get());
    // After d and back are cleared, base is the last holder. The final release then goes through
    // an Obj pointer and still reaches the derived destructor.
    d = nullptr;
    back = nullptr;
    EXPECT_EQ(deaths, 0);
    base = nullptr;
    EXPECT_EQ(deaths, 1);
}

TEST(HybridObj, CountsChangedFromManyThreadsLoseNoUpdate) {
    int deaths = 0;
    Ptr<Counted> shared(new Counted(&deaths));
    constexpr int kThreads = 8, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&shared] {
            // A round adds two references, by the copy and by the assignment, and drops both at
            // its end. After 8 times 20000 rounds the count must be 1 again; a lost update would
            // leave another number or delete the object early.
            for (int i = 0; i < kRounds; ++i) {
                // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): copying is what is tested
                Ptr<Counted> copy(shared);
                Ptr<Counted> other;
                other = copy;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared->refCount(), 1u);
    EXPECT_EQ(deaths, 0);
    shared = nullptr;
    EXPECT_EQ(deaths, 1);
}

}  // namespace
