// cyclemark: annotates Kaz assembly with the estimated pipeline, dual issue and cycles of every
// instruction under straight-line execution.
#include <cstdio>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "annotated_output.h"
#include "command_line.h"
#include "line_parser.h"
#include "messages.h"
#include "scheduler.h"
#include "source_files.h"

namespace {

using namespace cyclemark;

void printWarning(const std::string& text) { std::fputs(text.c_str(), stderr); }

int run(std::span<const char* const> args) {
    const Settings settings = parseCommandLine(args);
    FileDescriptor output = openOutput(settings.outputName, settings.inputName);
    const std::string source = readInput(settings.inputName);
    std::vector<LineRecord> lines = readLines(source, instructionTable(settings.variant));
    scheduleLines(lines, printWarning);
    const std::string outputName = settings.outputName.value_or("standard output");
    writeAnnotated(lines, settings.layout, output.get(), outputName);
    if (!output.close()) fail(Message::CannotWrite, outputName.c_str());
    return kStatusOk;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
    } catch (const EarlyExit& exit) {
        // The message first: a short usage that follows it must not come before it on a terminal.
        std::fputs(exit.standardError.c_str(), stderr);
        std::fputs(exit.standardOutput.c_str(), stdout);
        return exit.status;
    } catch (const std::bad_alloc&) {
        std::fputs(formatMessage(Message::MallocFailureUnsized).c_str(), stderr);
        return kStatusUsage;
    }
}
