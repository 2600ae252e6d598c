// Fuzz target of cyclemark's pipeline over a text: the streaming pass that the program runs
// (lines read in blocks, parsed, scheduled and written one by one, dual-issue marks mended in
// place) must give the same listing, warnings and failure as parsing every line first, then
// scheduling them all, then writing them (done here, from the same stages, as the plain reference).
//
// Input: one byte of switches (bit 0: the vector variant; bits 1-2: how many "-running-count";
// bit 3: a comment line in front that puts the end of the reader's first block inside the text,
// bits 4-7 saying how far in), then the assembly text.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "annotated_output.h"
#include "fuzz_files.h"
#include "fuzz_report.h"
#include "line_parser.h"
#include "messages.h"
#include "output_sink.h"
#include "scheduler.h"
#include "source_files.h"

using namespace cyclemark;

namespace {

constexpr std::size_t kReaderBlock = 1 << 20;  // as the line reader reads

struct Outcome {
    std::string listing;  // only when the run succeeds
    std::string warnings;
    std::optional<int> status;  // of the failure
    std::string message;

    void failed(const EarlyExit& e) {
        status = e.status;
        message = e.standardError + e.standardOutput;
        listing.clear();
    }
};

// Every line of `source` (a last one without a line feed too), parsed; a UTF-8 byte-order mark at
// the start is parsed as no part of the first line, which is written as it was.
std::vector<LineRecord> parseAll(std::string_view source, const InstructionTable& table) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    std::vector<LineRecord> lines;
    for (std::size_t at = 0; at < source.size();) {
        const std::size_t feed = std::min(source.find('\n', at), source.size());
        const std::string_view text = source.substr(at, feed - at);
        const std::size_t skip = at == 0 && text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
        lines.push_back(parseLine(text.substr(skip), static_cast<std::int32_t>(lines.size() + 1), table));
        lines.back().text = text;
        at = feed + 1;
    }
    return lines;
}

Outcome annotateInStages(std::string_view source, const InstructionTable& table, const OutputLayout& layout) {
    Outcome out;
    try {
        std::vector<LineRecord> lines = parseAll(source, table);
        const WarningSink warn = [&](const std::string& text) { out.warnings += text; };
        Timing timing(warn);
        for (LineRecord& record : lines) {
            if (record.kind == LineKind::Directive) timing.directive(record);
            if (record.isInstruction()) timing.instruction(record);
        }
        for (const LineRecord& record : lines) appendAnnotatedLine(out.listing, record, layout);
    } catch (const EarlyExit& e) {
        out.failed(e);
    }
    return out;
}

std::string contentOf(int fd) {
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0) std::abort();
        if (n == 0) return text;
        text.append(buffer, static_cast<size_t>(n));
        at += n;
    }
}

// As the program's run does it, with the listing in a regular file.
Outcome annotateStreaming(std::string_view source, const InstructionTable& table, const OutputLayout& layout) {
    Outcome out;
    fuzz::MemoryFile input(source.data(), source.size());
    fuzz::MemoryFile output;
    try {
        LineSource lines(input.fd(), "input");
        lines.start();
        OutputSink listing(output.fd(), "output", OutputSink::Mode::Direct);
        std::optional<EarlyExit> failure =
            annotate(lines, table, layout, listing, [&](const std::string& text) { out.warnings += text; });
        if (failure) {
            listing.discard();
            out.failed(*failure);
            return out;
        }
        if (!listing.finish()) std::abort();
        out.listing = contentOf(output.fd());
    } catch (const EarlyExit& e) {
        // A line that ends the run at once drops the warnings held back for earlier lines.
        out.failed(e);
        out.warnings.clear();
    }
    return out;
}

[[noreturn]] void disagree(const char* what, const std::string& staged, const std::string& streamed) {
    fuzz::fail(std::string("the streaming pass differs in its ") + what + "\n--- in stages:\n" + staged +
               "\n--- streaming:\n" + streamed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const InstructionTable& table = instructionTable((data[0] & 1) ? Variant::NordaVdq : Variant::Norda);
    OutputLayout layout;
    for (int i = 0; i < ((data[0] >> 1) & 3); ++i) {
        layout.width += kRunningCountColumns;
        layout.runningCount = true;
    }
    std::string text;
    if (data[0] & 8) {
        const std::size_t before = kReaderBlock - 1 - (static_cast<std::size_t>(data[0] >> 4) + 1) * 97;
        text = "#" + std::string(before - 1, 'x') + "\n";
    }
    text.append(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string_view source = text;
    Outcome staged = annotateInStages(source, table, layout);
    Outcome streamed = annotateStreaming(source, table, layout);
    if (staged.status != streamed.status || staged.message != streamed.message)
        disagree("failure", staged.message, streamed.message);
    if (staged.warnings != streamed.warnings) disagree("warnings", staged.warnings, streamed.warnings);
    if (staged.listing != streamed.listing) disagree("listing", staged.listing, streamed.listing);
    return 0;
}
