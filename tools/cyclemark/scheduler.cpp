// One walk over the lines in source order, tracking when each register's value is ready and
// whether neighbouring instructions can issue as an even/odd pair.
#include "scheduler.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "directives.h"

namespace cyclemark {
namespace {

// Registers with a tracked readiness; higher numbers count as always ready and are not tracked.
constexpr std::uint32_t kTrackedRegisters = 128;

class Timing {
public:
    explicit Timing(const WarningSink& warn) : warn_(warn) {}

    void directive(const LineRecord& record) { counter_ = directiveSize(record, counter_, repeats_, warn_); }

    void instruction(LineRecord& record) {
        const InstructionRow& row = *record.row;
        if (counter_ % 4 != 0) warn_(formatMessage(Message::NonWordAligned, counter_, record.lineNumber));
        record.address = counter_;
        counter_ += 4;
        record.dual = DualIssue::None;
        if (pairs(row, record.address)) {
            previous_->dual = DualIssue::Paired;
            record.dual = DualIssue::Paired;
            --next_;  // the pair issues together
        }
        record.earliest = next_;
        record.issue = next_ + previousStall();
        for (const Operand& source : record.sources) {
            if (source.kind == OperandKind::Register) record.issue = std::max(record.issue, readyAt(source.value));
        }
        if (record.dual == DualIssue::Paired && record.earliest != record.issue) {
            previous_->dual = DualIssue::Delayed;  // an operand was not ready in time
            record.dual = DualIssue::Delayed;
        }
        next_ = record.issue + 1;
        previous_ = &record;
        record.end = record.issue + row.latency;
        if (record.destination.kind == OperandKind::Register && record.destination.value < kTrackedRegisters) {
            ready_[record.destination.value] = record.end;
        }
    }

private:
    // An odd-pipe instruction in the second word of an 8-byte pair issues with an even-pipe
    // predecessor when neither stalls.
    bool pairs(const InstructionRow& row, std::uint32_t address) const {
        return previous_ != nullptr && row.pipe == Pipe::Odd && (address & 4) != 0 &&
               previous_->row->pipe == Pipe::Even && row.stall == 0 && previousStall() == 0;
    }

    std::int64_t previousStall() const { return previous_ == nullptr ? 0 : previous_->row->stall; }

    std::int64_t readyAt(std::uint32_t reg) const { return reg < kTrackedRegisters ? ready_[reg] : 0; }

    const WarningSink& warn_;
    std::array<std::int64_t, kTrackedRegisters> ready_{};
    std::uint32_t counter_ = 0;
    std::int64_t next_ = 0;
    LineRecord* previous_ = nullptr;  // the last instruction or branch, whatever lines came between
    RepeatStack repeats_;
};

}  // namespace

void scheduleLines(std::span<LineRecord> lines, const WarningSink& warn) {
    Timing timing(warn);
    for (LineRecord& record : lines) {
        if (record.kind == LineKind::Directive) timing.directive(record);
        if (record.isInstruction()) timing.instruction(record);
    }
}

}  // namespace cyclemark
