// Start-of-run values of the options and the list helpers every stage uses.
#include "driver_state.h"

#include <cstring>

#include "option_table.h"

namespace zrc {

// Slot i takes the i-th letter of kSlotLetters, the same order slotIndex computes, so one index
// serves slots, componentArgs and the run's resolved and addedArgs arrays.
DriverOptions::DriverOptions() {
    for (int i = 0; i < kSlotCount; ++i) slots[i].letter = kSlotLetters[i];
    resetSuffixTable(*this);
}

void keepWorstReturnCode(RunState& run, int status) {
    if (status > run.worstReturnCode) run.worstReturnCode = status;
}

namespace {

// The position of the slot's letter in kSlotLetters: 'c' gives 0, 'l' gives 5. The letter must
// occur there, since a null from strchr would make the subtraction meaningless; every Slot
// enumerator does.
int slotIndex(Slot slot) { return static_cast<int>(std::strchr(kSlotLetters, letterOf(slot)) - kSlotLetters); }

}  // namespace

std::optional<Slot> slotOfLetter(char letter) {
    // Zero is refused first because strchr would find it at the string's terminator and yield a
    // slot that does not exist.
    if (letter == 0 || std::strchr(kSlotLetters, letter) == nullptr) return std::nullopt;
    return static_cast<Slot>(letter);
}

ComponentSlot& slotState(DriverOptions& options, Slot slot) { return options.slots[slotIndex(slot)]; }
const ComponentSlot& slotState(const DriverOptions& options, Slot slot) { return options.slots[slotIndex(slot)]; }

ResolvedComponent& resolvedComponent(RunState& run, Slot slot) { return run.resolved[slotIndex(slot)]; }

std::vector<std::string>& slotArgs(DriverOptions& options, Slot slot) { return options.componentArgs[slotIndex(slot)]; }
const std::vector<std::string>& slotArgs(const DriverOptions& options, Slot slot) {
    return options.componentArgs[slotIndex(slot)];
}

void addComponentArg(DriverOptions& options, Slot slot, const std::string& text) {
    auto& list = slotArgs(options, slot);
    // For the linker a joined "-oprog" becomes the two words "-o" and "prog"; a bare "-o" is too
    // short and goes in unchanged.
    if (slot == Slot::Linker && text.size() > 2 && text.starts_with("-o")) {
        list.push_back("-o");
        list.push_back(text.substr(2));
        return;
    }
    list.push_back(text);
}

std::vector<std::string> runSlotArgs(const RunState& run, Slot slot) {
    // A copy, because the run's additions must not reach the options, which are const here.
    std::vector<std::string> list = slotArgs(run.options, slot);
    const auto& added = run.addedArgs[slotIndex(slot)];
    list.insert(list.end(), added.begin(), added.end());
    return list;
}

void addRunArg(RunState& run, Slot slot, const std::string& text) { run.addedArgs[slotIndex(slot)].push_back(text); }

void addInputFile(DriverOptions& options, int kind, const std::string& text) {
    options.inputFiles[kind].push_back(text);
}

void addLinkOption(DriverOptions& options, const std::string& text) {
    // Options share the list with the input files, which keeps their order relative to each other;
    // the count tells how many entries came this way.
    options.inputFiles[kLinkInputs].push_back(text);
    ++options.linkOptionCount;
}

}  // namespace zrc
