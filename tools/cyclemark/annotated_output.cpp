// Building each line's timing prefix and writing the listing in large blocks.
#include "annotated_output.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "messages.h"
#include "scheduler.h"

namespace cyclemark {
namespace {

constexpr std::int64_t kRunningCountModulus = 1000000;
constexpr std::int64_t kCycleColumns = 50;
constexpr std::size_t kCycleOffset = 3;  // pipe, dual-issue mark, blank
// An editor's UTF-8 byte-order mark in front of the first line is no part of the assembly.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Where the dual-issue mark stands in an instruction's prefix.
std::size_t dualColumn(const OutputLayout& layout) { return (layout.runningCount ? kRunningCountColumns : 0) + 1; }

char dualMark(DualIssue dual) {
    switch (dual) {
    case DualIssue::Paired: return 'D';
    case DualIssue::Delayed: return 'd';
    case DualIssue::None: break;
    }
    return ' ';
}

}  // namespace

void appendAnnotatedLine(std::string& out, const LineRecord& record, const OutputLayout& layout) {
    const std::size_t start = out.size();
    out.append(layout.width, ' ');
    if (record.isInstruction()) {
        char* prefix = out.data() + start;
        std::size_t offset = 0;
        if (layout.runningCount) {
            char count[16];
            std::snprintf(count, sizeof count, "%06" PRId64, record.issue % kRunningCountModulus);
            std::copy_n(count, 6, prefix);
            offset = kRunningCountColumns;
        }
        prefix[offset] = record.row->pipe == Pipe::Odd ? '1' : '0';
        prefix[dualColumn(layout)] = dualMark(record.dual);
        char* cycles = prefix + offset + kCycleOffset;
        const auto column = [](std::int64_t cycle) { return static_cast<std::size_t>(cycle % kCycleColumns); };
        // Only the last 50 cycles of a stretch can show, and later marks overwrite earlier ones.
        for (std::int64_t c = std::max(record.earliest, record.issue - kCycleColumns); c < record.issue; ++c) {
            cycles[column(c)] = '-';
        }
        for (std::int64_t c = std::max(record.issue, record.end - kCycleColumns); c < record.end; ++c) {
            cycles[column(c)] = static_cast<char>('0' + c % 10);
        }
    }
    out.append(record.text);
    out.push_back('\n');
}

std::optional<EarlyExit> annotate(LineSource& source, const InstructionTable& table, const OutputLayout& layout,
                                  OutputSink& out, const WarningSink& warn) {
    Timing timing(warn);
    // The last instruction keeps its slot until the next one is scheduled, which may pair with it.
    LineRecord slots[2];
    int free = 0;
    const LineRecord* pending = nullptr;
    std::uint64_t pendingMark = 0;  // where the pending instruction's dual-issue mark is in the output
    std::int32_t lineNumber = 0;
    // A parse error on any line comes before a failure of the timing: after one, lines are only parsed.
    std::optional<EarlyExit> timingFailure;
    while (const std::optional<std::string_view> text = source.nextLine()) {
        LineRecord& record = slots[free];
        const bool marked = lineNumber == 0 && text->starts_with(kByteOrderMark);
        record = parseLine(marked ? text->substr(kByteOrderMark.size()) : *text, ++lineNumber, table);
        record.text = *text;  // timed without the mark, written as it was
        if (timingFailure) continue;
        if (record.kind == LineKind::Directive) {
            try {
                timing.directive(record);
            } catch (EarlyExit& failure) {
                timingFailure = std::move(failure);
                continue;
            }
        }
        if (record.isInstruction()) {
            const DualIssue before = pending != nullptr ? pending->dual : DualIssue::None;
            timing.instruction(record);
            if (pending != nullptr && pending->dual != before) out.patch(pendingMark, dualMark(pending->dual));
            pending = &record;
            pendingMark = out.position() + dualColumn(layout);
            free ^= 1;
        }
        appendAnnotatedLine(out.block(), record, layout);
        out.flushIfFull();
    }
    return timingFailure;
}

}  // namespace cyclemark
