// Building each line's timing prefix and writing the listing in large blocks.
#include "annotated_output.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <unistd.h>

#include "messages.h"

namespace cyclemark {
namespace {

constexpr std::int64_t kRunningCountModulus = 1000000;
constexpr std::int64_t kCycleColumns = 50;
constexpr std::size_t kCycleOffset = 3;  // pipe, dual-issue mark, blank
constexpr std::size_t kFlushSize = 1 << 20;

void writeAll(int fd, std::string_view data, const std::string& name) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) fail(Message::CannotWrite, name.c_str());
        data.remove_prefix(static_cast<std::size_t>(written));
    }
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
        if (record.dual == DualIssue::Paired) prefix[offset + 1] = 'D';
        if (record.dual == DualIssue::Delayed) prefix[offset + 1] = 'd';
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

void writeAnnotated(std::span<const LineRecord> lines, const OutputLayout& layout, int fd, const std::string& name) {
    std::string block;
    block.reserve(kFlushSize + 4096);
    for (const LineRecord& record : lines) {
        appendAnnotatedLine(block, record, layout);
        if (block.size() >= kFlushSize) {
            writeAll(fd, block, name);
            block.clear();
        }
    }
    writeAll(fd, block, name);
}

}  // namespace cyclemark
