// The record kinds as a table: each tag's action, looked up per record.
#include "dispatch.h"

#include <array>

#include "messages.h"

namespace simtally {

namespace {

enum class Action : uint8_t {
    Unknown,  // ends the run
    Nothing,
    Footer,
};

struct TagRow {
    uint8_t first;
    uint8_t last;
    Action action;
};

// Tags not listed are unknown.
constexpr TagRow kTagRows[] = {
    {1, 1, Action::Nothing},
    {2, 2, Action::Footer},
    {3, 5, Action::Nothing},
    {9, 20, Action::Nothing},
    {22, 22, Action::Nothing},
    {32, 47, Action::Nothing},
    {50, 58, Action::Nothing},
    {62, 69, Action::Nothing},
    {80, 80, Action::Nothing},
    {83, 83, Action::Nothing},
    {85, 87, Action::Nothing},
    {112, 117, Action::Nothing},
    {120, 122, Action::Nothing},
    {237, 244, Action::Nothing},
};

constexpr std::array<Action, 256> buildActions() {
    std::array<Action, 256> actions{};
    actions.fill(Action::Unknown);
    for (const TagRow& row : kTagRows)
        for (int t = row.first; t <= row.last; ++t) actions[static_cast<size_t>(t)] = row.action;
    return actions;
}

constexpr std::array<Action, 256> kActions = buildActions();

}  // namespace

void clearCounters(Run&) {}

void selectSample(Run&) {}

void dispatchRecord(Run& run, const RecordReader& record) {
    switch (kActions[record.tag()]) {
    case Action::Nothing:
        return;
    case Action::Footer:
        WriteReports(run);
    case Action::Unknown:
        say(stdout, msg::kUnknownTag, record.tag(), record.tag());
        WriteReports(run);
    }
}

}  // namespace simtally
