// Building each line's timing prefix and writing the listing in large blocks.
#include "annotated_output.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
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

// The columns of an instruction's prefix: the running count, pipe, dual-issue mark and cycles.
void writeTiming(char* prefix, const LineRecord& record, const OutputLayout& layout) {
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
    // Only the last 50 cycles of a stretch can show, and later marks overwrite earlier ones.
    std::int64_t cycle = std::max(record.earliest, record.issue - kCycleColumns);
    std::int64_t column = cycle % kCycleColumns;
    for (; cycle < record.issue; ++cycle) {
        cycles[column] = '-';
        column = column + 1 == kCycleColumns ? 0 : column + 1;
    }
    cycle = std::max(record.issue, record.end - kCycleColumns);
    column = cycle % kCycleColumns;
    auto digit = static_cast<char>('0' + cycle % 10);
    for (; cycle < record.end; ++cycle) {
        cycles[column] = digit;
        column = column + 1 == kCycleColumns ? 0 : column + 1;
        digit = digit == '9' ? '0' : static_cast<char>(digit + 1);
    }
}

}  // namespace

void writeAnnotatedLine(char* out, const LineRecord& record, const OutputLayout& layout) {
    std::memset(out, ' ', layout.width);
    if (record.isInstruction()) writeTiming(out, record, layout);
    if (!record.text.empty()) std::memcpy(out + layout.width, record.text.data(), record.text.size());
    out[layout.width + record.text.size()] = '\n';
}

void appendAnnotatedLine(std::string& out, const LineRecord& record, const OutputLayout& layout) {
    const std::size_t start = out.size();
    out.resize(start + annotatedSize(record, layout));
    writeAnnotatedLine(out.data() + start, record, layout);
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
        record = parseLine(marked ? text->substr(kByteOrderMark.size()) : *text, ++lineNumber, table,
                           LineSource::kReadableBeyond);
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
        writeAnnotatedLine(out.extend(annotatedSize(record, layout)), record, layout);
        out.flushIfFull();
    }
    return timingFailure;
}

}  // namespace cyclemark
