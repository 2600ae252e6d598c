// Process records and table: slot reuse, look-ups, removals and the exact dump lines.
#include <gtest/gtest.h>

#include <sstream>
#include <unistd.h>
#include <vector>

#include "ae_process.h"
#include "log.h"

namespace {

// Builds process records and checks how AeProcessTable stores, finds, removes, dumps and traces
// them. record() fills in the host and element ids plus aePid, leaving status, exitCode and handle
// at their defaults unless a test sets them. Tests add such records and then compare look-up
// results by pointer, or search the text from dump(), where slot order shows. Each test takes the
// table's own mutex before touching it, with the guard declared after a local table so that it
// unlocks before the table is destroyed.
Ptr<AeProcess> record(uint32_t heDeid, uint64_t hePid, uint32_t aeDeid, uint64_t aePid) {
    Ptr<AeProcess> p(new AeProcess(heDeid, hePid, aeDeid));
    p->aePid = aePid;
    return p;
}

std::string dump(AeProcessTable& table) {
    std::ostringstream out;
    table.dumpXml(out);
    return out.str();
}

TEST(HybridProcess, DumpLine) {
    // 4000000000 is above 2147483647, so a host pid printed as a signed 32-bit number would come
    // out negative here. 0xABC checks the zero padding to eight hex digits.
    Ptr<AeProcess> p = record(0xABC, 4000000000ull, 1, 77);
    p->status = 3;
    p->exitCode = 256;
    std::ostringstream out;
    p->dumpXml(out);
    EXPECT_EQ(out.str(), "<AeProcess heDeid='0x00000abc' hePid='4000000000' aeDeid='0x00000001' aePid='77' "
                         "status='3' exitCode='256' handle='0' />\n");
}

TEST(HybridProcessTable, SlotReuseAndDump) {
    AeProcessTable table;
    PthreadMutexGuard guard(&table.mutex);
    EXPECT_EQ(dump(table), "<AeProcessTable >\n</AeProcessTable >\n");
    Ptr<AeProcess> first = record(1, 10, 1, 101), second = record(1, 10, 2, 102), third = record(2, 20, 3, 103);
    table.addAeProcess(first);
    table.addAeProcess(second);
    table.addAeProcess(third);
    table.rmvAeProcess(second);
    table.rmvAeProcess(second);  // not in the table any more: nothing happens
    // Removing 102 left a gap between 101 and 103, and this record must fill it: the dump order
    // becomes 101, 104, 103. Appending would put 104 last and fail the second comparison.
    table.addAeProcess(record(3, 30, 4, 104));
    std::string text = dump(table);
    EXPECT_LT(text.find("aePid='101'"), text.find("aePid='104'"));
    EXPECT_LT(text.find("aePid='104'"), text.find("aePid='103'"));
    EXPECT_EQ(text.find("aePid='102'"), std::string::npos);
}

TEST(HybridProcessTable, FindByPidElementHandleAndStatus) {
    AeProcessTable table;
    PthreadMutexGuard guard(&table.mutex);
    Ptr<AeProcess> a = record(1, 10, 5, 500), b = record(1, 10, 6, 600);
    b->status = 1;
    b->handle = 9;
    table.addAeProcess(a);
    table.addAeProcess(b);
    // Element 0 matches whatever element the record has; any other value must match along with the
    // pid. Pid 600 belongs to element 6, so asking for it with element 5 finds nothing.
    EXPECT_EQ(table.findAeProcess(0u, 600).get(), b.get());
    EXPECT_EQ(table.findAeProcess(6u, 600).get(), b.get());
    EXPECT_TRUE(table.findAeProcess(5u, 600).isNull());
    EXPECT_EQ(table.findAeProcess(9).get(), b.get());
    EXPECT_TRUE(table.findAeProcess(42).isNull());
    std::vector<Ptr<AeProcess>> running = table.findByStatus(1);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].get(), b.get());
    // Only b was given status 1, so a is still found under the default, 0.
    EXPECT_EQ(table.findByStatus(0).size(), 1u);
}

// A record that has not ended (status 1 or 2) wins over ended ones (status 3) with the same pid,
// wherever its slot is. With statuses 3, 3, 2 the answer is slot 2; with 3, 3 nothing is alive and
// the first slot is returned.
TEST(HybridProcessTable, APidHandedOutAgainFindsTheProcessThatHasItNow) {
    struct Case {
        const char* what;
        std::vector<int> statuses;  // of records in slot order, all with pid 700 and element 1
        int found;                  // slot of the record found
    };
    const Case cases[] = {
        {"ended record first, running one after it", {3, 1}, 1},
        {"two ended records, then one being terminated", {3, 3, 2}, 2},
        {"running record first, ended one after it", {1, 3}, 0},
        {"only ended records: the first of them", {3, 3}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AeProcessTable table;
        PthreadMutexGuard guard(&table.mutex);
        std::vector<Ptr<AeProcess>> records;
        for (int status : c.statuses) {
            // The size is taken before the push, so host pids run 10, 11, 12 while pid and element
            // stay equal.
            records.push_back(record(1, 10 + records.size(), 1, 700));
            records.back()->status = status;
            table.addAeProcess(records.back());
        }
        EXPECT_EQ(table.findAeProcess(0u, 700).get(), records[c.found].get());
        EXPECT_EQ(table.findAeProcess(1u, 700).get(), records[c.found].get());
        EXPECT_TRUE(table.findAeProcess(2u, 700).isNull());
    }
}

TEST(HybridProcessTable, RemovingAHostProcessRemovesAllItsRecords) {
    AeProcessTable table;
    PthreadMutexGuard guard(&table.mutex);
    table.addAeProcess(record(1, 10, 1, 101));
    table.addAeProcess(record(2, 10, 2, 102));
    table.addAeProcess(record(1, 10, 3, 103));
    // Both host values must match: 102 shares host pid 10 but has host element 2, so it stays.
    table.rmvAeProcess(1u, 10u);
    std::string text = dump(table);
    EXPECT_EQ(text.find("aePid='101'"), std::string::npos);
    EXPECT_EQ(text.find("aePid='103'"), std::string::npos);
    EXPECT_NE(text.find("aePid='102'"), std::string::npos);
}

TEST(HybridProcessTable, ARecordHeldElsewhereOutlivesItsRemoval) {
    AeProcessTable table;
    PthreadMutexGuard guard(&table.mutex);
    Ptr<AeProcess> held = record(1, 10, 1, 101);
    table.addAeProcess(held);
    // One reference is the test's, the other the table's; removal drops only the latter.
    EXPECT_EQ(held->refCount(), 2u);
    table.rmvAeProcess(1u, 10u);
    EXPECT_EQ(held->refCount(), 1u);
    EXPECT_EQ(held->aePid, 101u);
}

TEST(HybridProcessTable, TraceLines) {
    char path[] = "/tmp/hybrid-table-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The file now lives only through its descriptor, so nothing stays in /tmp even when an
    // assertion ends the test early.
    unlink(path);
    Log::setSharedDescriptor(fd);
    int oldMask = Log::setMask(0xff);
    {
        AeProcessTable table;
        PthreadMutexGuard guard(&table.mutex);
        Ptr<AeProcess> p = record(1, 10, 1, 101);
        table.addAeProcess(p);
        table.findAeProcess(0u, 999);
        table.rmvAeProcess(p);
    }
    Log::setMask(oldMask);
    char text[1024] = {};
    // Reading from offset 0 is needed because logging moved the file position to the end. One byte
    // is left unread to keep the terminating zero.
    ASSERT_GT(pread(fd, text, sizeof text - 1, 0), 0);
    std::string s(text);
    EXPECT_NE(s.find("\taddAeProcess(0x00000001,101)\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\tfindAeProcess(0x00000000,999) returning [NULL]\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\trmvAeProcess(0x00000001,101)\n"), std::string::npos) << s;
    // Logging leaves this descriptor before it is closed, since its number could then be given to
    // another file.
    Log::setSharedDescriptor(2);
    close(fd);
}

TEST(HybridProcessTable, TheGlobalTableExists) {
    AeProcessTable& table = aeProcessTable();
    PthreadMutexGuard guard(&table.mutex);
    EXPECT_EQ(&table, &aeProcessTable());
}

}  // namespace
