// A fresh message sink for each test that reaches the messages, as a run would make one: the
// name messages begin with, no catalog opened yet, nothing suppressed.
#pragma once

#include <memory>
#include <string>

#include "messages.h"
#include "temp_files.h"

namespace zrc::test {

inline void freshMessages(const std::string& programName = "zrC") {
    static std::unique_ptr<MessageSink> sink;
    setExitMessages(nullptr);
    sink = std::make_unique<MessageSink>(programName);
    setExitMessages(sink.get());
}

}  // namespace zrc::test
