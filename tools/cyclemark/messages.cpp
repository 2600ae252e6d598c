// The message table of cyclemark: one row per message, its format and the exit status it ends with.
#include "messages.h"

#include <cassert>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>

namespace cyclemark {
namespace {

// Ties an id to what ends the run and what is printed, so that fail takes both from one lookup.
// formatMessage reads only the format and leaves the status unused.
struct MessageRow {
    Message id;
    int status;  // exit status when the message ends the run; warnings never do
    const char* format;
};

// Rows are found by comparing ids, so their order is free, but a Message without a row aborts when
// it is raised. The arguments pass through `...` unconverted: a changed conversion needs the same
// change in the calls that use it, as %zu takes a std::size_t and %d an int.
constexpr MessageRow kMessages[] = {
    {Message::UnknownMnemonic, kStatusUsage, "unknown mnemonic in line:\n%s\n"},
    {Message::UnknownOperandKind, kStatusUsage, "Unknown insn target %s for op%d\n"},
    {Message::UnknownBranchOperand0, kStatusUsage, "Unknown branch target %s for op0\n"},
    {Message::UnknownBranchOperand1, kStatusUsage, "Unknown branch target %s for op1\n"},
    {Message::InvalidRegister, kStatusUsage, "Found invalid reg in line (%s)\n"},
    {Message::MissingOperand, kStatusUsage, "Found missing operand in line (%s)\n"},
    {Message::NonWordAligned, kStatusOk, "WARNING - Instructions detected to be non-word aligned (0x%x) at line %d\n"},
    {Message::RepeatDepthExceeded, kStatusUsage, "Maximum repeat depth of %d exceeded at line %d\n"},
    {Message::EndrWithoutRept, kStatusOk, "WARNING - endr directive found at line %d without a matching rept\n"},
    {Message::AlignmentOutOfRange, kStatusOk, "WARNING - alignment exponent %d out of range at line %d\n"},
    {Message::FillWithoutSize, kStatusOk, "WARNING - fill directive without a size at line %d\n"},
    {Message::UnsupportedArchitecture, kStatusUsage, "Unsupport cpu architecture %s.\n"},
    {Message::MissingOutputFile, kStatusUsage, "Missing output file parameter.\n"},
    {Message::UnexpectedParameter, kStatusUsage, "Unexpected parameter detected - %s\n"},
    {Message::MallocFailure, kStatusUsage, "Internal malloc failure allocating %zu bytes.\n"},
    {Message::MallocFailureUnsized, kStatusUsage, "Internal malloc failure.\n"},
    {Message::CannotOpenForWriting, kStatusFile, "Can't open %s for writing.\n"},
    {Message::CannotOpenForReading, kStatusFile, "Can't open %s for reading.\n"},
    {Message::CannotRead, kStatusFile, "Can't read %s.\n"},
    {Message::CannotWrite, kStatusFile, "Can't write %s.\n"},
    {Message::SameInputAndOutput, kStatusFile, "Can't write %s: it is the input file.\n"},
};

// The reference stays valid for the whole run, because the table has static storage.
const MessageRow& rowOf(Message id) {
    for (const MessageRow& row : kMessages) {
        if (row.id == id) return row;
    }
    // A negated string literal is false, so the assertion fires and shows the text. With NDEBUG it
    // vanishes, and abort still keeps the function from ending without a result.
    assert(!"message without a row");
    std::abort();
}

// Works in two passes, one to measure the text and one to write it, so no message is cut at a
// fixed length.
std::string vformat(const char* format, va_list args) {
    va_list copy;
    // The measuring pass uses up the list it is given; without the copy, the second pass would
    // read arguments that are already consumed.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative length is a formatting error and zero an empty text; both give an empty string.
    if (length <= 0) return {};
    // One byte more than the text, for the terminator vsnprintf writes: "Can't read a.s.\n"
    // measures 16, gets 17 bytes, and pop_back returns it to 16.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.pop_back();
    return text;
}

}  // namespace

std::string formatMessage(Message id, ...) {
    va_list args;
    va_start(args, id);
    std::string text = vformat(rowOf(id).format, args);
    va_end(args);
    return text;
}

void fail(Message id, ...) {
    const MessageRow& row = rowOf(id);
    va_list args;
    va_start(args, id);
    // The text is complete before va_end, and the throw comes last because nothing after it would
    // run. standardOutput keeps its empty default.
    EarlyExit exit{row.status, vformat(row.format, args)};
    va_end(args);
    throw exit;
}

}  // namespace cyclemark
