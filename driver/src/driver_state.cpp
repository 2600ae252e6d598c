// Start-of-run values of the driver state and the list helpers every stage uses.
#include "driver_state.h"

#include <cassert>
#include <cstring>

#include "option_table.h"

namespace zrc {

DriverState g;

void resetDriverState() {
    g = DriverState{};
    for (int i = 0; i < kSlotCount; ++i) g.slots[i].letter = kSlotLetters[i];
    resetSuffixTable();
}

void keepWorstReturnCode(int status) {
    if (status > g.worstReturnCode) g.worstReturnCode = status;
}

int slotIndex(char letter) {
    if (letter == 0) return kNoSlot;
    const char* p = std::strchr(kSlotLetters, letter);
    return p ? static_cast<int>(p - kSlotLetters) : kNoSlot;
}

std::vector<std::string>& slotArgs(char slot) {
    int i = slotIndex(slot);
    assert(i != kNoSlot);
    return g.componentArgs[i];
}

void addComponentArg(char slot, const std::string& text) {
    auto& list = slotArgs(slot);
    if (slot == 'l' && text.size() > 2 && text.starts_with("-o")) {
        list.push_back("-o");
        list.push_back(text.substr(2));
        return;
    }
    list.push_back(text);
}

void addInputFile(int kind, const std::string& text) { g.inputFiles[kind].push_back(text); }

void addLinkOption(const std::string& text) {
    g.inputFiles[kLinkInputs].push_back(text);
    ++g.linkOptionCount;
}

}  // namespace zrc
