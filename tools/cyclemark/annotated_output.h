// The annotated listing: every source line behind a prefix of pipeline, dual-issue and cycle columns.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "line_parser.h"
#include "messages.h"
#include "output_sink.h"
#include "source_files.h"

namespace cyclemark {

// What each "-running-count" adds in front of the columns: six digits and a blank.
inline constexpr std::size_t kRunningCountColumns = 7;

struct OutputLayout {
    std::size_t width = 63;     // columns in front of each line's text
    bool runningCount = false;  // issue cycle in the first six columns
};

// The size of `record`'s annotated line: its prefix, its text and a line feed.
inline std::size_t annotatedSize(const LineRecord& record, const OutputLayout& layout) {
    return layout.width + record.text.size() + 1;
}

// Writes `record`'s annotated line, annotatedSize() bytes, at `out`.
void writeAnnotatedLine(char* out, const LineRecord& record, const OutputLayout& layout);

// Appends `record`'s annotated line to `out`.
void appendAnnotatedLine(std::string& out, const LineRecord& record, const OutputLayout& layout);

// Parses, schedules and writes every line of `source` in one pass. A line is written as soon as it
// is scheduled; its dual-issue mark is mended in place when the next instruction pairs with it.
// A parse error ends the run at once; a failure of the timing is returned once every line has parsed
// without one (the listing is then incomplete, the warnings before it stand).
std::optional<EarlyExit> annotate(LineSource& source, const InstructionTable& table, const OutputLayout& layout,
                                  OutputSink& out, const WarningSink& warn);

}  // namespace cyclemark
