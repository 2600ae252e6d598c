// The timing model: issue cycles, dual issue and result readiness of every instruction under
// straight-line execution.
#pragma once

#include <array>
#include <cstdint>

#include "directives.h"
#include "line_parser.h"
#include "messages.h"

namespace cyclemark {

// The state of one walk over the lines in source order. Only the last instruction's record must
// stay in place between calls: pairing marks it too.
class Timing {
public:
    explicit Timing(const WarningSink& warn) : warn_(warn) {}

    // Moves the location counter over a directive line.
    void directive(const LineRecord& record) { counter_ = directiveSize(record, counter_, repeats_, warn_); }

    // Fills address, earliest, issue, end and dual of an instruction or branch, and sets the dual
    // mark of the previous one when the two pair.
    void instruction(LineRecord& record);

private:
    bool pairs(const InstructionRow& row, std::uint32_t address) const;
    std::int64_t previousStall() const { return previous_ == nullptr ? 0 : previous_->row->stall; }

    // Registers with a tracked readiness; higher numbers count as always ready and are not tracked.
    static constexpr std::uint32_t kTrackedRegisters = 128;
    // When a source's value is ready: 0 for a symbol or an untracked register. Without branches,
    // which the mix of operands in a program would mispredict.
    std::int64_t readyAt(const Operand& source) const {
        const bool tracked = source.kind == OperandKind::Register && source.value < kTrackedRegisters;
        return ready_[source.value % kTrackedRegisters] & -static_cast<std::int64_t>(tracked);
    }

    const WarningSink& warn_;
    std::array<std::int64_t, kTrackedRegisters> ready_{};
    std::uint32_t counter_ = 0;
    std::int64_t next_ = 0;
    LineRecord* previous_ = nullptr;  // the last instruction or branch, whatever lines came between
    RepeatStack repeats_;
};

}  // namespace cyclemark
