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

void locateConfiguration(int argc, char** argv);
void readConfiguration();
// For tests: put the configuration text in place as readConfiguration would.
void setConfigurationText(const std::string& userText, bool hasUser, const std::string& systemText);
const std::string& configurationText();

StanzaChain parseStanzaChain(const std::string& name);
std::optional<AttributeOccurrence> findAttributeInStanza(std::size_t from, std::size_t end, const std::string& key);
std::optional<std::string> lookupAttribute(const std::string& key, const StanzaChain& chain);
void combineAttributeValue(AttributeAccumulator& acc, const std::string& value, int op, bool fromDefaultStanza);

}  // namespace zrc
