// Command line of amerxd: the option table, the usage text and the parsed start-up choices.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace amerxd {

inline constexpr const char* kProgramName = "amerxd";

struct StartOptions {
    bool daemon = true;
    bool haveServerIp = false;
    std::string serverIp;
    std::string logPath = "/var/log/merxd.log";
    std::string pidFile;  // empty: no pid file
    int logLevel = 5;     // 5 normal, 7 debug
    // Settings named on the command line, stored before the configuration file is read.
    std::vector<std::pair<std::string, std::string>> settings;
};

enum class OptionsOutcome { Run, Usage };

// Reads argv left to right; complaints go to `err`. Usage means: print the usage text, exit 1.
OptionsOutcome readOptions(int argc, const char* const* argv, StartOptions& out, FILE* err);

void printUsage(FILE* err);

}  // namespace amerxd
