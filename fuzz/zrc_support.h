// What every zrc fuzz target needs: a fatal error that returns to the target instead of ending
// the process, and a fresh start for each input (the options are a fresh value in each target;
// the messages a fresh sink made here).
#pragma once

#include <memory>

#include "attributes.h"
#include "driver_state.h"
#include "messages.h"
#include "temp_files.h"

namespace fuzz {

struct ZrcExit {
    int status;
};

[[noreturn]] inline void throwZrcExit(int status) { throw ZrcExit{status}; }

inline void startZrcRun(const char* programName) {
    zrc::setExitHook(throwZrcExit);
    zrc::setExitRun(nullptr);
    static std::unique_ptr<zrc::MessageSink> messages;
    zrc::setExitMessages(nullptr);
    messages = std::make_unique<zrc::MessageSink>(programName);
    zrc::setExitMessages(messages.get());
    zrc::resetTempFiles();
}

}  // namespace fuzz
