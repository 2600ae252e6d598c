// The reader's waits (attach tries, header wait, ready wait) driven by a clock that does not
// sleep, against segments that the test makes under its own process id.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "byte_order.h"
#include "clock.h"
#include "control_block.h"
#include "reader.h"

using namespace simtally;

namespace {

constexpr int64_t kSecond = kNanosecondsPerSecond;

// Time moves only when the reader sleeps; each sleep may change the emitter's state.
class StepClock final : public Clock {
public:
    int64_t now() override { return now_; }
    // Time moves and the count rises before `onSleep` runs, so a callback that finds `sleeps == 3`
    // acts during the third sleep and already sees the time at which that sleep ends. A deadline
    // in the past leaves the time as it is, so the clock cannot run backwards, but it still counts
    // as a sleep.
    void sleepUntil(int64_t deadline) override {
        if (deadline > now_) now_ = deadline;
        ++sleeps;
        if (onSleep) onSleep();
    }
    int64_t elapsed() const { return now_ - kStart; }

    static constexpr int64_t kStart = 1000 * kSecond;
    int64_t now_ = kStart;
    int sleeps = 0;
    // Empty until a test sets it. The tests that measure a wait set it after attaching, so that
    // the callback speaks for that wait alone.
    std::function<void()> onSleep;
};

// The emitter's two segments under the keys of `pid` (this process's by default), removed at
// the end.
class Emitter {
public:
    // Makes no segment yet; `create()` does, so a test can hold an Emitter whose segments are
    // still to appear.
    explicit Emitter(uint32_t pid = static_cast<uint32_t>(getpid())) : pid_(pid) {}
    // System V segments outlive their mappings and the process. As most tests here share this
    // process's id, a segment left behind would make the next `create()` fail on IPC_EXCL. Ids and
    // mappings are checked separately, so a half-finished `create()` is undone as far as it got.
    ~Emitter() {
        for (auto& [id, base] : {std::pair{controlId_, control_}, std::pair{ringId_, ring_}}) {
            if (base) shmdt(base);
            if (id >= 0) shmctl(id, IPC_RMID, nullptr);
        }
    }
    void create() {
        // The shift frees the two low bits to tell the segments apart: pid 1000 gives 4000, so the
        // control block has key 4001 and the ring key 4002. The reader finds the segments by pid,
        // so these keys must stay the ones it works out.
        key_t key = static_cast<key_t>(pid_ << 2);
        // IPC_EXCL refuses a leftover segment instead of reusing its contents. A new segment is
        // filled with zeros, which the tests rely on: nothing written, no reader attached, none
        // expected.
        controlId_ = shmget(key | 1, kControlBytes, IPC_CREAT | IPC_EXCL | 0600);
        ringId_ = shmget(key | 2, kRingBytes, IPC_CREAT | IPC_EXCL | 0600);
        ASSERT_GE(controlId_, 0);
        ASSERT_GE(ringId_, 0);
        control_ = static_cast<uint8_t*>(shmat(controlId_, nullptr, 0));
        ring_ = static_cast<uint8_t*>(shmat(ringId_, nullptr, 0));
    }
    uint32_t pid() const { return pid_; }
    // A view of the mapped segment, so values read through it later show what the readers have
    // changed since. Call it after `create()`.
    ControlBlock block() { return ControlBlock(control_); }
    // The first record written: a header (tag 1) unless told otherwise.
    void writeFirst(uint8_t tag = 1) {
        // The tag goes in before the count rises, because the count is what tells a reader that
        // the record is there.
        ring_[0] = tag;
        setWritten(1);
    }
    // The writer position is a big-endian count at byte 24: 1 means that record 0 can be read.
    // Raising it does not fill the ring, which is enough for tests that look at positions and not
    // at contents.
    void setWritten(uint64_t records) { store_be64(control_ + 24, records); }
    uint64_t smallestFirst() const { return load_be64(control_ + 32); }
    bool created() const { return control_ != nullptr; }

private:
    uint32_t pid_;
    int controlId_ = -1, ringId_ = -1;
    uint8_t* control_ = nullptr;
    uint8_t* ring_ = nullptr;
};

// `control` points at the `clock` beside it, so a Reader must stay where it was made. Declare it
// after the Emitter: it is then destroyed first and detaches before the segments are removed.
struct Reader {
    StepClock clock;
    eControl control;
    // The slot that the attach gave, or -1 when there is none to give back. A test sets it to -1
    // again after a failed wait, which has detached already, so that the destructor does not
    // detach twice.
    int number = -1;
    Reader() { control.clock = &clock; }
    ~Reader() {
        if (number >= 0) READER_DetachQuietly(&control, number);
    }
    void attach(uint32_t pid = static_cast<uint32_t>(getpid())) { number = READER_Attach(pid, &control, 0, true); }
};

// No segment exists under this process's keys, so no try can succeed. Checking the count as well
// as the elapsed time fixes the spacing: one sleep of five seconds would pass the second check but
// not the first.
TEST(SimtallyReaderWait, AttachLooksFiveTimesOneSecondApart) {
    Reader reader;
    testing::internal::CaptureStderr();
    reader.attach();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reader.number, -1);
    EXPECT_EQ(reader.clock.sleeps, 5);
    EXPECT_EQ(reader.clock.elapsed(), 5 * kSecond);
    EXPECT_TRUE(err.ends_with("ERROR: shmget returned -1\n")) << err;
}

TEST(SimtallyReaderWait, SegmentsMadeDuringTheThirdSleepAreFoundAtTheFourthTry) {
    Emitter emitter;
    Reader reader;
    // The count equals 3 during one sleep only, so `create()` runs once; a second call would fail
    // on IPC_EXCL.
    reader.clock.onSleep = [&] {
        if (reader.clock.sleeps == 3) emitter.create();
    };
    testing::internal::CaptureStderr();
    reader.attach();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(reader.number, 0);
    EXPECT_EQ(reader.clock.sleeps, 3);
    EXPECT_EQ(emitter.block().attached(), 1u);
}

// Header wait: the writer position becomes non-zero after `writtenAfter` of the clock (never
// when negative).
struct HeaderCase {
    const char* name;
    // Nanoseconds on the reader's clock, counted from the end of the attach.
    int64_t writtenAfter;
    int result;
    const char* message;
};

// The 90 second row is the boundary: a record that appears as the limit is reached still counts,
// so the wait has to look once more after its last sleep.
const HeaderCase kHeaderCases[] = {
    {"NeverWritten", -1, kWaitFailed, "READER(0): waited 90 seconds; no emitter data ... Exiting\n"},
    {"WrittenAtTheLastLook", 90 * kSecond, kWaitReady, "READER(0): Reader Found the Header in Emitter Data\n"},
    {"WrittenAfterAMinute", 60 * kSecond, kWaitReady, "READER(0): Reader Found the Header in Emitter Data\n"},
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class SimtallyHeaderWait : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(SimtallyHeaderWait, WaitsNinetySecondsForTheFirstRecord) {
    const HeaderCase& c = GetParam();
    Emitter emitter;
    emitter.create();
    // The call under test also waits for the expected readers once it has the header. Expecting
    // one reader, the one attached here, ends that second wait without delay, so the time measured
    // is the header wait's.
    emitter.block().setReadersExpected(1);
    Reader reader;
    testing::internal::CaptureStderr();
    reader.attach();
    ASSERT_EQ(reader.number, 0);
    int64_t start = reader.clock.now();
    bool written = false;
    reader.clock.onSleep = [&] {
        // The clock already stands at the end of the sleep here, so the record appears in the
        // first sleep that reaches `writtenAfter`. `written` keeps it from being stored again.
        if (!written && c.writtenAfter >= 0 && reader.clock.now() - start >= c.writtenAfter) {
            emitter.writeFirst();
            written = true;
        }
    };
    int result = READER_WaitForHeader(&reader.control, reader.number, true);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    if (c.result == kWaitFailed) {
        EXPECT_GE(reader.clock.now() - start, 90 * kSecond);
        // The last sleep may overshoot the limit, but by less than 10 ms (a hundredth of a
        // second).
        EXPECT_LT(reader.clock.now() - start, 90 * kSecond + kSecond / 100);
        EXPECT_EQ(emitter.block().attached(), 0u);  // detached
        reader.number = -1;
    }
}

INSTANTIATE_TEST_SUITE_P(Simtally, SimtallyHeaderWait, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Ready wait: `readers_expected` becomes 1 (the reader alone) during sleep `setAtSleep` (never
// when 0); the wait checks 20 times, one second apart.
struct ReadyCase {
    const char* name;
    int setAtSleep;
    int result;
    int sleeps;
};

// Check n+1 follows sleep n. A value set during sleep 19 is seen by check 20, the last one; set
// during sleep 20 it comes after that check, and the wait fails although the value is there.
const ReadyCase kReadyCases[] = {
    {"NeverSet", 0, kWaitFailed, 20},
    {"SetForTheTwentiethCheck", 19, kWaitReady, 19},
    {"SetTooLate", 20, kWaitFailed, 20},
    {"SetForTheSecondCheck", 1, kWaitReady, 1},
};

void PrintTo(const ReadyCase& c, std::ostream* os) { *os << c.name; }

class SimtallyReadyWaitSteps : public ::testing::TestWithParam<ReadyCase> {};

TEST_P(SimtallyReadyWaitSteps, ChecksTwentyTimesOneSecondApart) {
    const ReadyCase& c = GetParam();
    Emitter emitter;
    emitter.create();
    // With the record already there the header wait ends without sleeping. The attach succeeds at
    // its first try too, so `sleeps` counts the ready wait alone and needs no reset.
    emitter.writeFirst();
    Reader reader;
    testing::internal::CaptureStderr();
    reader.attach();
    ASSERT_EQ(reader.number, 0);
    reader.clock.onSleep = [&] {
        if (reader.clock.sleeps == c.setAtSleep) emitter.block().setReadersExpected(1);
    };
    int64_t start = reader.clock.now();
    int result = READER_WaitForHeader(&reader.control, reader.number, true);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result) << err;
    EXPECT_EQ(reader.clock.sleeps, c.sleeps);
    EXPECT_EQ(reader.clock.now() - start, c.sleeps * kSecond);
    // The countdown falls by one with each sleep: 19 sleeps leave 1, and 20 leave 0.
    std::string lastStep = "(countdown=" + std::to_string(20 - c.sleeps) + ")\n";
    EXPECT_NE(err.find(lastStep), std::string::npos) << err;
    if (c.result == kWaitFailed) {
        EXPECT_TRUE(err.ends_with("READER(0): ReadyWait failed waiting 20 seconds for all readers to attach. "
                                  "Exiting...\nREADER: Emitter #0 exiting\n"))
            << err;
        reader.number = -1;
    }
}

INSTANTIATE_TEST_SUITE_P(Simtally, SimtallyReadyWaitSteps, ::testing::ValuesIn(kReadyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A child that has ended: reaped (no process has its id any more) or left a zombie, which the
// test reaps at its end.
class EndedProcess {
public:
    explicit EndedProcess(bool reap) : pid_(fork()) {
        // `_exit` ends the child without running the exit handlers or flushing the stdio buffers
        // that it inherited from the test program.
        if (pid_ == 0) _exit(0);
        if (reap) {
            reapNow();
        } else {
            siginfo_t info{};
            // Returning from this call proves that the child has ended, while WNOWAIT leaves it
            // unreaped, so its id stays in use.
            waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);  // ended, still a zombie
        }
    }
    ~EndedProcess() { reapNow(); }
    uint32_t pid() const { return static_cast<uint32_t>(pid_); }

private:
    void reapNow() {
        int status = 0;
        // After the first reaping the id no longer belongs to this child, so it must not be waited
        // for again.
        if (!reaped_) waitpid(pid_, &status, 0);
        reaped_ = true;
    }
    pid_t pid_;
    bool reaped_ = false;
};

class SimtallyReaderGone : public ::testing::TestWithParam<bool> {};

TEST_P(SimtallyReaderGone, SimulatorGoneIsNoticedWithinASecond) {
    // Declared first and so destroyed last: in the zombie case the id stays taken for as long as
    // the segments exist. A zombie still answers `kill(pid, 0)`, so a check that the id exists
    // would not notice this end.
    EndedProcess ended(GetParam());
    uint32_t gone = ended.pid();
    Emitter emitter(gone);
    emitter.create();
    // The reader starts at record 0 and needs a second record to advance, so the call below has to
    // wait.
    emitter.writeFirst();
    Reader reader;
    testing::internal::CaptureStderr();
    reader.attach(gone);
    ASSERT_EQ(reader.number, 0);
    reader.clock.sleeps = 0;
    int64_t start = reader.clock.now();
    Advance result = READER_Advance(&reader.control, reader.number);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, Advance::WriterGone);
    EXPECT_LE(reader.clock.now() - start, kSecond);
    EXPECT_TRUE(err.ends_with("READER(0): the simulator's process " + std::to_string(gone) +
                              " has gone away; its stream ends here\n"))
        << err;
}

INSTANTIATE_TEST_SUITE_P(Simtally, SimtallyReaderGone, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Reaped" : "Zombie"); });

// The segments carry the id of this test process, which is running, so the wait cannot end because
// the writer is gone. Thirty seconds of the step clock cost no real time.
TEST(SimtallyReaderWait, RunningSimulatorIsWaitedForWithoutLimit) {
    Emitter emitter;
    emitter.create();
    emitter.writeFirst();
    Reader reader;
    testing::internal::CaptureStderr();
    reader.attach();
    ASSERT_EQ(reader.number, 0);
    int64_t start = reader.clock.now();
    reader.clock.onSleep = [&] {
        if (reader.clock.now() - start >= 30 * kSecond) emitter.setWritten(2);
    };
    Advance result = READER_Advance(&reader.control, reader.number);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, Advance::Moved);
    EXPECT_GE(reader.clock.now() - start, 30 * kSecond);
    EXPECT_EQ(emitter.block().slotReadPosition(0), 1u);
}

// Each advance publishes the reader's slot and the smallest first of all active readers, though
// the reader keeps its own slot to itself between advances.
TEST(SimtallyReaderAdvance, PublishesItsSlotAndTheSmallestFirst) {
    Emitter emitter;
    emitter.create();
    emitter.writeFirst();
    // Records 0 to 3 exist now, so both readers can advance three times, to position 3, without
    // waiting.
    emitter.setWritten(4);
    Reader a, b;
    testing::internal::CaptureStderr();
    a.attach();
    b.attach();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(a.number, 0);
    ASSERT_EQ(b.number, 1);
    ControlBlock block = emitter.block();
    struct Step {
        Reader* reader;
        uint64_t readA, readB;
    };
    // The smallest first follows the slower reader: after two advances of `a` it is still 0, the
    // first advance of `b` raises it to min(2, 1) = 1, and the last step brings it to 3.
    const Step steps[] = {{&a, 1, 0}, {&a, 2, 0}, {&b, 2, 1}, {&a, 3, 1}, {&b, 3, 2}, {&b, 3, 3}};
    for (const Step& step : steps) {
        ASSERT_EQ(READER_Advance(&step.reader->control, step.reader->number), Advance::Moved);
        EXPECT_EQ(block.slotReadPosition(0), step.readA);
        EXPECT_EQ(block.slotReadPosition(1), step.readB);
        EXPECT_EQ(block.slotFirst(0), step.readA);  // history 0: first follows the read position
        EXPECT_EQ(block.slotFirst(1), step.readB);
        EXPECT_EQ(emitter.smallestFirst(), std::min(step.readA, step.readB));
    }
}

TEST(SimtallyReaderAdvance, NoActiveSlotLeftIsReportedToTheCaller) {
    // Another party cleared this reader's active field: no active slot is left.
    Emitter emitter;
    emitter.create();
    emitter.writeFirst();
    // More than one record is there, so the advance goes on to look for the smallest first instead
    // of waiting for the writer.
    emitter.setWritten(3);
    Reader reader;
    testing::internal::CaptureStderr();
    reader.attach();
    ASSERT_EQ(reader.number, 0);
    emitter.block().setSlotActive(0, 0);
    Advance result = READER_Advance(&reader.control, reader.number);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, Advance::NoActiveSlot);
    EXPECT_TRUE(err.ends_with("ERROR: tmp_min_first == -1, readers:0, first=1, ready=0\n")) << err;
    EXPECT_EQ(emitter.block().attached(), 1u);  // still attached: the caller decides the end
}

}  // namespace
