// Process-wide run settings of the presenter and its result codes (the exit status).
#pragma once

#include <string>

struct RunSettings {
    bool debugEnabled = false;
    bool debugBreakText = false;
    bool echoInput = false;
    std::string versionText = "v1.0 Release 1";
    std::string laDir;
    std::string statusDir;
    std::string masterDir;
    bool masterGiven = false;
    std::string setLang;
    bool acceptPreset = false;
    bool showExitCode = false;
    std::string cmdlogPath;
    std::string dimoutPath;
};

// The one settings object of the run; written by option parsing, read everywhere else.
RunSettings& runSettings();

namespace result {
constexpr int declined = 3;
constexpr int acceptPreset = 5;  // internal: always turned into accepted or writeFailed
constexpr int accepted = 9;
constexpr int agreementMissing = 11;
constexpr int writeFailed = 15;
constexpr int mandatoryMissing = 17;
constexpr int badOption = 18;
constexpr int statusDirUnusable = 20;
constexpr int statusFileNotCreatable = 21;
constexpr int breakFailed = 23;
}  // namespace result

// "Exited with: N", unless the outcome is one the installer reads silently.
void printExitLine(int code);
