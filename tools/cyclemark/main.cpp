// cyclemark: annotates Kaz assembly with the estimated pipeline, dual issue and cycles of every
// instruction under straight-line execution.
#include <cstdio>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <unistd.h>

#include "annotated_output.h"
#include "command_line.h"
#include "messages.h"
#include "output_sink.h"
#include "source_files.h"
#include "support/standard_descriptors.h"

namespace {

using namespace cyclemark;

int run(std::span<const char* const> args) {
    const Settings settings = parseCommandLine(args);
    const norda::UniqueFd input = openInput(settings.inputName);
    LineSource source(input ? input.get() : STDIN_FILENO, settings.inputName.value_or("standard input"));
    // An input that cannot be read leaves no output behind.
    source.start();
    norda::UniqueFd output = openOutput(settings.outputName, settings.inputName);
    const int outputFd = output ? output.get() : STDOUT_FILENO;
    const std::string outputName = settings.outputName.value_or("standard output");
    OutputSink listing(outputFd, outputName, OutputSink::modeFor(outputFd, settings.outputName.has_value()));
    // Warnings come before the listing, and not at all when a later line ends the run.
    OutputSink warnings(STDERR_FILENO, "standard error", OutputSink::Mode::Deferred);
    std::optional<EarlyExit> timingFailure;
    try {
        timingFailure = annotate(source, instructionTable(settings.variant), settings.layout, listing,
                                 [&](const std::string& text) {
                                     warnings.append(text);
                                     warnings.flushIfFull();
                                 });
    } catch (...) {
        listing.discard();
        throw;
    }
    if (timingFailure) {
        listing.discard();
        static_cast<void>(warnings.finish());
        throw *timingFailure;
    }
    // Standard error that cannot be written has no one to tell.
    static_cast<void>(warnings.finish());
    if (!listing.finish() || !output.close()) fail(Message::CannotWrite, outputName.c_str());
    return kStatusOk;
}

}  // namespace

int main(int argc, char** argv) {
    norda::openClosedStandardDescriptors();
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
