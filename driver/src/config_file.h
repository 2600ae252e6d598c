// The configuration file: locating it, reading system and user files, stanza chains through
// "use", and combining every occurrence of an attribute along the chain.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zrc {

struct StanzaRecord {
    std::size_t textStart;  // position of the stanza's name
    std::size_t end;        // position of the newline of the empty line ending it
    std::string name;
};

// Head first: the stanza reached last through "use" comes first.
using StanzaChain = std::vector<StanzaRecord>;

struct AttributeAccumulator {
    std::optional<std::string> value;
    std::size_t insertAt = 0;
    std::size_t defaultStart = 0;
    std::size_t defaultLength = 0;
};

enum AttributeOperator : int { kInsert = 0, kAppend = 1, kPrepend = 2, kReplace = 3, kDropDefault = 4 };

struct AttributeOccurrence {
    std::size_t valueStart;
    std::size_t valueEnd;  // one past the value's last character
    int op;
};

// The configuration as one text: the user file (when there is one), then the system file.
struct ConfigText {
    std::string text = "\n\n\n";
    std::size_t systemStart = 1;  // where the system file's part begins
};

// The configuration file and stanza from argv[0], ZR_CONFIG and -F.
struct ConfigLocation {
    std::string filePath;
    std::string stanza;
};
void locateConfiguration(ConfigLocation& location, int argc, char** argv);
// Reads the system file and the user file ZRC_USR_CONFIG names (its path goes to `userPath`).
ConfigText readConfiguration(const std::string& systemPath, std::optional<std::string>& userPath);
// The configuration text as readConfiguration makes it from the files' contents.
ConfigText makeConfigText(const std::string& userText, bool hasUser, const std::string& systemText);

// `filePath` names the configuration in messages.
StanzaChain parseStanzaChain(const ConfigText& config, const std::string& filePath, const std::string& name);
std::optional<AttributeOccurrence> findAttributeInStanza(const ConfigText& config, std::size_t from, std::size_t end,
                                                         const std::string& key);
std::optional<std::string> lookupAttribute(const ConfigText& config, const std::string& key, const StanzaChain& chain);
void combineAttributeValue(AttributeAccumulator& acc, const std::string& value, int op, bool fromDefaultStanza);

}  // namespace zrc
