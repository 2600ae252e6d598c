// Fuzz target of cyclemark's pipeline over a text: lines read and parsed, scheduled, annotated.
//
// Input: one byte of switches (bit 0: the vector variant; bits 1-2: how many "-running-count"),
// then the assembly text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "annotated_output.h"
#include "line_parser.h"
#include "messages.h"
#include "scheduler.h"

using namespace cyclemark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const Variant variant = (data[0] & 1) ? Variant::NordaVdq : Variant::Norda;
    OutputLayout layout;
    for (int i = 0; i < ((data[0] >> 1) & 3); ++i) {
        layout.width += kRunningCountColumns;
        layout.runningCount = true;
    }
    const std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        std::vector<LineRecord> lines = readLines(source, instructionTable(variant));
        std::string warnings;
        scheduleLines(lines, [&](const std::string& text) { warnings += text; });
        std::string output;
        for (const LineRecord& record : lines) appendAnnotatedLine(output, record, layout);
    } catch (const EarlyExit&) {}
    return 0;
}
