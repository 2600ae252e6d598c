// The annotated listing: every source line behind a prefix of pipeline, dual-issue and cycle columns.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "line_parser.h"

namespace cyclemark {

// What each "-running-count" adds in front of the columns: six digits and a blank.
inline constexpr std::size_t kRunningCountColumns = 7;

struct OutputLayout {
    std::size_t width = 63;     // columns in front of each line's text
    bool runningCount = false;  // issue cycle in the first six columns
};

// Appends `record`'s prefix, its text and a line feed to `out`.
void appendAnnotatedLine(std::string& out, const LineRecord& record, const OutputLayout& layout);

// Writes the annotated lines to descriptor `fd`; a failed write ends the run, naming `name`.
void writeAnnotated(std::span<const LineRecord> lines, const OutputLayout& layout, int fd, const std::string& name);

}  // namespace cyclemark
