// Numbered diagnostics of zrc: catalog lookup, id and severity insertion, suppression.
#pragma once

#include <initializer_list>
#include <string>
#include <variant>

#include "message_numbers.h"

namespace zrc {

enum Severity : int { kWarning = 0, kError = 1, kSevere = 2 };

// One printf-style argument of a message: a text or a number.
using MsgArg = std::variant<std::string, long>;

std::string getMessageText(Msg number);
void printMessage(Msg number, int severity, std::initializer_list<MsgArg> args = {});
// Prints the message and ends the run through the clean-up.
[[noreturn]] void fatalMessage(Msg number, int exitStatus, std::initializer_list<MsgArg> args = {});

void addSuppressedMessage(const std::string& id);
void clearSuppressedMessages();
void setDefaultCatalogDir(const std::string& dir);
void closeCatalogs();
// The name every message begins with: the program's name as invoked.
void setProgramName(const std::string& name);
// For tests: forget opened catalogs and the suppression list.
void resetMessages(const std::string& programName = "zrC");

// Formats `format` with `args` when its conversions match `kinds` ('s' text, 'd' number);
// returns false when they do not.
bool formatChecked(const std::string& format, const char* kinds, std::initializer_list<MsgArg> args, std::string& out);

}  // namespace zrc
