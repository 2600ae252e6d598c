// Numbered diagnostics of zrc: catalog lookup, id and severity insertion, suppression.
#pragma once

#include <initializer_list>
#include <list>
#include <nl_types.h>
#include <string>
#include <utility>
#include <variant>

#include "message_numbers.h"

namespace zrc {

enum Severity : int { kWarning = 0, kError = 1, kSevere = 2 };

// One printf-style argument of a message: a text or a number.
using MsgArg = std::variant<std::string, long>;

// Where every message of one run goes through, from the first option read to the clean-up that
// ends the run: the name messages begin with, the catalogs (opened at the first message, closed
// by the clean-up or with the sink) and the ids -qsuppress silences. The run owns it; the
// clean-up reaches it through the exit path (see setExitMessages).
struct MessageSink {
    explicit MessageSink(std::string programName = "zrC") : programName(std::move(programName)) {}
    MessageSink(const MessageSink&) = delete;
    MessageSink& operator=(const MessageSink&) = delete;
    ~MessageSink();

    std::string programName;
    bool catalogsOpened = false;
    nl_catd catalogs[3] = {reinterpret_cast<nl_catd>(-1), reinterpret_cast<nl_catd>(-1), reinterpret_cast<nl_catd>(-1)};
    std::string defaultCatalogPath = "/exe/default_msg/qopdmsg.cat";
    std::list<std::string> suppressionList;
};

std::string getMessageText(Msg number);
void printMessage(Msg number, int severity, std::initializer_list<MsgArg> args = {});
// Prints the message and ends the run through the clean-up.
[[noreturn]] void fatalMessage(Msg number, int exitStatus, std::initializer_list<MsgArg> args = {});

void addSuppressedMessage(const std::string& id);
void clearSuppressedMessages();
void setDefaultCatalogDir(const std::string& dir);
void closeCatalogs(MessageSink& sink);
// The name every message begins with: the program's name as invoked.
void setProgramName(const std::string& name);

// Formats `format` with `args` when its conversions match `kinds` ('s' text, 'd' number);
// returns false when they do not.
bool formatChecked(const std::string& format, const char* kinds, std::initializer_list<MsgArg> args, std::string& out);

}  // namespace zrc
