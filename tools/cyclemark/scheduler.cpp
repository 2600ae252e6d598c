// One walk over the lines in source order, tracking when each register's value is ready and
// whether neighbouring instructions can issue as an even/odd pair.
#include "scheduler.h"

#include <algorithm>

namespace cyclemark {

void Timing::instruction(LineRecord& record) {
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
    for (const Operand& source : record.sources) record.issue = std::max(record.issue, readyAt(source));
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

// An odd-pipe instruction in the second word of an 8-byte pair issues with an even-pipe
// predecessor when neither stalls.
bool Timing::pairs(const InstructionRow& row, std::uint32_t address) const {
    return previous_ != nullptr && row.pipe == Pipe::Odd && (address & 4) != 0 && previous_->row->pipe == Pipe::Even &&
           row.stall == 0 && previousStall() == 0;
}

}  // namespace cyclemark
