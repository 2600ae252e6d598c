// Fuzz target of zrc's configuration file and attributes: the stanza chain through "use", every
// attribute resolved along it, then applied to the options as a run applies them.
//
// Input: one byte that picks the stanza and whether there is a user file; with a user file, its
// text comes first and ends at the first NUL byte; the rest is the system file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "config_file.h"
#include "main_road.h"
#include "word_lists.h"
#include "zrc_support.h"

namespace {

constexpr const char* kStanzas[] = {"zrc", "zrC", "c99", "kazzrc", "qorpzrc", "DEFLT", "a", ""};

void scanConfiguredOptions(zrc::DriverOptions& driverOptions) {
    const auto& options = zrc::attribute(driverOptions, "options");
    if (!options) return;
    std::vector<std::string> pieces = zrc::splitConfiguredList(*options);
    std::vector<const char*> words;
    for (const auto& p : pieces) words.push_back(p.c_str());
    zrc::scanAutoConfig(driverOptions, static_cast<int>(words.size()), words.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool hasUser = mode & 8;
    std::string user;
    if (hasUser) {
        std::size_t nul = text.find('\0');
        user = text.substr(0, nul);
        text = nul == std::string::npos ? std::string() : text.substr(nul + 1);
    }
    fuzz::startZrcRun("zrc");
    const char* stanza = kStanzas[mode & 7];
    zrc::DriverOptions options;
    options.stanzaName = stanza;
    options.configFilePath = "qop.cfg";
    try {
        options.configuration = zrc::makeConfigText(user, hasUser, text);
        zrc::resolveAttributes(options, zrc::parseStanzaChain(options.configuration, options.configFilePath, stanza));
        scanConfiguredOptions(options);
        zrc::applyAttributes(options);
        zrc::applyGnuVersionAndOsVariant(options);
    } catch (const fuzz::ZrcExit&) {}
    return 0;
}
