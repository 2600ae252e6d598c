// Fuzz target of zrc's option dispatcher: configured options and a command line from random bytes.
//
// Input: one byte of personality and attribute switches, then lines: the configured options,
// then one command-line word per line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "option_table.h"
#include "zrc_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::vector<std::string> lines(1);
    for (std::size_t i = 1; i < size && lines.size() < 64; ++i) {
        if (data[i] == '\n')
            lines.emplace_back();
        else
            lines.back() += static_cast<char>(data[i]);
    }
    fuzz::startZrcRun("zrc");
    zrc::DriverOptions options;
    const std::uint8_t mode = data[0];
    options.personality = static_cast<zrc::Personality>(mode & 3);
    options.c99Personality = mode & 4;
    options.qorpMode = mode & 8;
    options.kvtMode = mode & 16;
    if (mode & 32) zrc::setAttribute(options, "cppopt", "X:Y");
    if (mode & 64) zrc::setAttribute(options, "ldargopt", "arch,1:Map,2,a:foo,*");
    try {
        options.configuredOptions = true;
        zrc::parseConfiguredOptions(options, zrc::Slot::FrontEnd, lines[0]);
        options.configuredOptions = false;
        std::vector<std::string> words{"zrc"};
        words.insert(words.end(), lines.begin() + 1, lines.end());
        zrc::parseCommandLine(options, words);
    } catch (const fuzz::ZrcExit&) {}
    return 0;
}
