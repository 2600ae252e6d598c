// Every message cyclemark prints, with its exit status, and the one way of raising and printing them.
#pragma once

#include <functional>
#include <string>

namespace cyclemark {

enum class Message {
    UnknownMnemonic,
    UnknownOperandKind,
    UnknownBranchOperand0,
    UnknownBranchOperand1,
    InvalidRegister,
    MissingOperand,
    NonWordAligned,
    RepeatDepthExceeded,
    EndrWithoutRept,
    AlignmentOutOfRange,
    FillWithoutSize,
    UnsupportedArchitecture,
    MissingOutputFile,
    UnexpectedParameter,
    MallocFailure,
    MallocFailureUnsized,
    CannotOpenForWriting,
    CannotOpenForReading,
    CannotRead,
    CannotWrite,
    SameInputAndOutput,
};

// Exit statuses of a run.
inline constexpr int kStatusOk = 0;
inline constexpr int kStatusUsage = 1;  // option, allocation and parse errors
inline constexpr int kStatusFile = 2;   // a file that cannot be opened, read or written

// The printf-style text of a message, filled with its arguments.
std::string formatMessage(Message id, ...);

// Ends the run early: the texts go to standard error and standard output, the status is the exit status.
struct EarlyExit {
    int status;
    std::string standardError;
    std::string standardOutput = {};
};

// Ends the run with message `id` and its exit status.
[[noreturn]] void fail(Message id, ...);

// Where warnings go (standard error in a run).
using WarningSink = std::function<void(const std::string&)>;

}  // namespace cyclemark
