// One run of simtally against the stand-in emitter, for the end-to-end tests: what the run
// printed and returned, the control block the stand-in was left with, and the report files.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "program.h"

namespace simtally_test {

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline constexpr const char* kReportNames[] = {"simtally_ppc.out", "simtally_zelq.out", "simtally_cache.out",
                                               "simtally_iprof.out"};

// Makes each second of simtally's waits last 10 milliseconds, for the tests that wait them out.
inline const std::vector<std::string> kShortSeconds = {"SIMTALLY_TEST_SECOND_MS=10"};

using ControlDump = std::map<std::string, unsigned long long>;

// The reader slot is free again and no reader counts as attached.
inline void expectSlotGivenBack(const ControlDump& control) {
    EXPECT_EQ(control.at("slot0.active"), 0u);
    EXPECT_EQ(control.at("attached"), 0u);
}

inline bool hasSwitch(const std::vector<std::string>& switches, const std::string& wanted) {
    for (const auto& s : switches)
        if (s == wanted) return true;
    return false;
}

struct StandInRun {
    norda::testing::RunResult result;
    ControlDump control;
    std::map<std::string, std::string> reports;  // the report files that exist, by name
};

// Starts the stand-in playing `stream`, runs simtally with `args` and "-p" with the stand-in's
// pid to its end, then collects the control block and the reports. `env` is added to simtally's
// environment; with it (shortened seconds), simtally starts only once the stand-in has written
// its first record, so that a loaded machine cannot make the shortened header wait run out.
inline StandInRun runAgainstStandIn(const std::string& stream, std::vector<std::string> args,
                                    const std::vector<std::string>& standInSwitches = {}, int timeoutMs = 120000,
                                    const std::vector<std::string>& env = {}) {
    TempDir dir;
    StandIn standIn(dir, stream, standInSwitches);
    EXPECT_TRUE(standIn.waitFor("ready"));
    if (!env.empty() && !hasSwitch(standInSwitches, "--no-header")) {
        EXPECT_TRUE(standIn.waitFor("written"));
    }
    args.push_back("-p");
    args.push_back(standIn.pidText());
    StandInRun run;
    norda::testing::RunOptions options = inDir(dir.path(), timeoutMs);
    options.env = env;
    run.result = norda::testing::runProgram("simtally", args, options);
    run.control = standIn.finish();
    for (const char* name : kReportNames)
        if (fileExists(dir.file(name))) run.reports[name] = readFile(dir.file(name));
    return run;
}

}  // namespace simtally_test
