// The configuration file: one text made of the user file and the system file, stanzas found by
// their header lines, and attribute values combined along the "use" chain.
#include "config_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "support/owned_fd.h"
#include "file_names.h"
#include "messages.h"
#include "run_signals.h"
#include "temp_files.h"

namespace zrc {
namespace {

// Finds attribute values in the configuration. The command line and environment choose a file and
// a stanza, the user and system files are joined into one text, the "use" links are followed into
// a chain, and a lookup folds the values found along it. Stanzas and values are held as offsets
// into the joined text, so that text must stay unchanged once a chain has been parsed. The user
// part comes first, which lets its stanzas hide system stanzas of the same name.
bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }
bool isLineSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// "file[:stanza]" from ZR_CONFIG or -F.
void applyConfigSpec(ConfigLocation& location, const std::string& spec) {
    // The first colon splits. "a.cfg" changes only the file, ":dbg" only the stanza, and
    // "a.cfg:dbg" both.
    auto colon = spec.find(':');
    if (colon == std::string::npos) {
        location.filePath = spec;
        return;
    }
    location.stanza = spec.substr(colon + 1);
    if (colon > 0) location.filePath = spec.substr(0, colon);
}

// Reads a whole file at the size it has when opened; exits with the configuration messages on
// failure. A FIFO waits for its writer, and a signal must be able to end that wait.
std::string readWholeFile(const std::string& path, bool systemFile) {
    norda::UniqueFd fd(openUnlessSignalled(path, O_RDONLY));
    if (!fd && errno == EINTR) endIfSignalled();
    if (!fd) {
        printMessage(Msg::CannotOpenConfig, kSevere, {path});
        if (systemFile) printMessage(Msg::HowToConfigure, kSevere, {std::string("qop_configure")});
        cleanupAndExit(41);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fatalMessage(Msg::ConfigStatFailed, 41, {path});
    // Said once the file is known to be there, whether or not its reading then succeeds.
    if (!systemFile && path.empty() == false && path[0] != '/')
        printMessage(Msg::UserConfigNotAbsolute, kWarning, {path});
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    const ssize_t got = data.empty() ? 0 : readUnlessSignalled(fd.get(), data.data(), data.size());
    if (got < 0 && errno == EINTR) endIfSignalled();
    // A read error and a file that shrank after fstat both end here; text added after fstat is not
    // read.
    if (got != static_cast<ssize_t>(data.size())) fatalMessage(Msg::ConfigReadShort, 253, {path});
    return data;
}

void normaliseBlankLines(std::string& configText) {
    std::size_t lineStart = 0;
    while (lineStart < configText.size()) {
        std::size_t nl = configText.find('\n', lineStart);
        if (nl == std::string::npos) nl = configText.size();
        if (nl > lineStart) {
            bool onlySpace = true;
            for (std::size_t i = lineStart; i < nl; ++i)
                if (!isLineSpace(configText[i])) {
                    onlySpace = false;
                    break;
                }
            // Overwriting one character creates the "\n\n" that ends a stanza without moving any
            // offset: "a\n  \nb" becomes "a\n\n \nb".
            if (onlySpace) configText[lineStart] = '\n';
        }
        lineStart = nl + 1;
    }
}

std::size_t stanzaEnd(const std::string& configText, std::size_t start) {
    std::size_t pos = configText.find("\n\n", start);
    // The end lies just behind the first newline of the pair, so the stanza's last line keeps its
    // own. A stanza with no blank line after it runs to the end of the text.
    return pos == std::string::npos ? configText.size() : pos + 1;
}

}  // namespace

void locateConfiguration(ConfigLocation& location, int argc, char** argv) {
    // The name the driver was called by is the default stanza; ZR_CONFIG overrides it, and then
    // each -F in turn, the last one winning.
    location.stanza = baseName(argv[0]);
    const char* env = std::getenv("ZR_CONFIG");
    if (env != nullptr && env[0] != '\0') applyConfigSpec(location, env);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-F", 2) != 0) continue;
        std::string spec = argv[i] + 2;
        if (spec.empty()) {
            if (i + 1 >= argc || argv[i + 1][0] == '-') fatalMessage(Msg::LetterNeedsArgument, 40, {std::string("F")});
            // The index is not advanced. The separate argument is looked at again, but it cannot
            // start with '-', so it is not taken for another -F.
            spec = argv[i + 1];
        }
        applyConfigSpec(location, spec);
    }
}

ConfigText makeConfigText(const std::string& userText, bool hasUser, const std::string& systemText) {
    ConfigText config;
    if (hasUser) {
        // The leading newline lets a header on the very first line match the "\nname:" search, and
        // the blank line in between ends the last user stanza.
        config.text = "\n" + userText + "\n\n" + systemText + "\n\n";
        // A dividing point, not the exact start. For the user text "a:" of size 2, its stanza
        // starts at 1, below the mark, and the system text at 5, above it.
        config.systemStart = userText.size();
    } else {
        config.text = "\n" + systemText + "\n\n";
        // No stanza can start below 1, so none counts as a user stanza.
        config.systemStart = 1;
    }
    normaliseBlankLines(config.text);
    return config;
}

ConfigText readConfiguration(const std::string& systemPath, std::optional<std::string>& userPath) {
    std::string system = readWholeFile(systemPath, true);
    const char* user = std::getenv("ZRC_USR_CONFIG");
    // Only an unset variable means no user file; an empty one is still opened as a path.
    if (user == nullptr) return makeConfigText("", false, system);
    userPath = user;
    std::string userText = readWholeFile(user, false);
    return makeConfigText(userText, true, system);
}

StanzaChain parseStanzaChain(const ConfigText& config, const std::string& filePath, const std::string& first) {
    const std::string& configText = config.text;
    StanzaChain chain;
    std::string name = first;
    std::size_t regionStart = 0;
    for (;;) {
        std::size_t found = configText.find("\n" + name + ":", regionStart);
        if (found == std::string::npos) fatalMessage(Msg::StanzaMissing, 40, {filePath, name});
        std::size_t start = found + 1;
        // Compared by position and not by name, since a user stanza may properly lead to a system
        // stanza of the same name. Without this a circle of "use" links would never end.
        for (const auto& rec : chain)
            if (rec.textStart == start) fatalMessage(Msg::StanzaReachedTwice, 41, {filePath, name});
        StanzaRecord rec{start, stanzaEnd(configText, start), name};
        // Put in front, so the chain ends up with the most basic stanza first and the requested
        // one last.
        chain.insert(chain.begin(), rec);
        auto use = findAttributeInStanza(config, start, rec.end, "use");
        // An empty "use" value names nothing.
        while (use && use->valueStart == use->valueEnd)
            use = findAttributeInStanza(config, use->valueEnd, rec.end, "use");
        if (!use) return chain;
        std::string next = configText.substr(use->valueStart, use->valueEnd - use->valueStart);
        // A stanza that uses its own name means the next one so called: the search resumes behind
        // this header, which lets a user stanza extend the system's. Another name is sought from
        // the top, user part first.
        regionStart = next == name ? start + name.size() : 0;
        name = next;
    }
}

// Finds the next assignment to the key within [from, end) and gives its trimmed value and
// operator. An empty value comes back with equal offsets, which callers must test for.
std::optional<AttributeOccurrence> findAttributeInStanza(const ConfigText& config, std::size_t from, std::size_t end,
                                                         const std::string& key) {
    const std::string& configText = config.text;
    std::size_t pos = from;
    while (pos < end) {
        std::size_t hit = configText.find(key, pos);
        if (hit == std::string::npos || hit + key.size() > end) return std::nullopt;
        pos = hit + 1;
        if (hit == 0) continue;
        char before = configText[hit - 1];
        // The key must begin a word, so "ld" is not found inside "kaz_ld".
        if (before != ' ' && before != '\t' && before != '\n') continue;
        std::size_t lineStart = configText.rfind('\n', hit - 1);
        lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
        // A '*' in the first column makes the whole line a comment.
        if (configText[lineStart] == '*') continue;
        std::size_t p = hit + key.size();
        while (p < end && isBlankOrTab(configText[p])) ++p;
        int op = kInsert;
        if (p + 1 < end && std::strchr("+-:", configText[p]) && configText[p + 1] == '=') {
            op = configText[p] == '+' ? kAppend : configText[p] == '-' ? kPrepend : kReplace;
            ++p;
        } else if (p >= end || configText[p] != '=') {
            // Some longer name or plain text, such as "ld_64=" when looking for "ld"; the search
            // goes on one character later.
            continue;
        }
        ++p;  // behind '='
        std::size_t lineEnd = configText.find('\n', p);
        if (lineEnd == std::string::npos || lineEnd > end) lineEnd = end;
        std::size_t vs = p;
        while (vs < lineEnd && isLineSpace(configText[vs])) ++vs;
        std::size_t ve = lineEnd;
        while (ve > vs && isLineSpace(configText[ve - 1])) --ve;
        return AttributeOccurrence{vs, ve, op};
    }
    return std::nullopt;
}

// insertAt marks the end of the prepended values, where plain "=" values go in, and the default
// pair marks a system default that can still be taken out. With "p,b" and insertAt 1, inserting x
// gives "p,x,b".
void combineAttributeValue(AttributeAccumulator& acc, const std::string& v, int op, bool fromDefault) {
    const std::size_t n = v.size();
    auto insert = [&] {
        if (!acc.value) {
            acc.value = v;
            if (fromDefault) {
                acc.defaultStart = 0;
                acc.defaultLength = n;
            }
            return;
        }
        std::string& V = *acc.value;
        if (acc.insertAt > 0)
            V = V.substr(0, acc.insertAt) + "," + v + V.substr(acc.insertAt);
        else
            V = v + "," + V;
        // A default is recorded only as the first value, so later inserts land ahead of it and
        // push it right by the new text and its comma.
        if (acc.defaultLength > 0) acc.defaultStart += n + 1;
    };
    switch (op) {
    case kInsert: insert(); break;
    case kAppend:
        if (!acc.value)
            acc.value = v;
        else
            *acc.value += "," + v;
        break;
    case kPrepend:
        if (!acc.value) {
            acc.value = v;
            acc.insertAt = n;
        } else {
            *acc.value = v + "," + *acc.value;
            // Prepending q to "p,b" gives "q,p,b" and moves the mark from 1 to 3, behind both
            // prepended values.
            acc.insertAt = acc.insertAt > 0 ? acc.insertAt + n + 1 : n;
            if (acc.defaultLength > 0) acc.defaultStart += n + 1;
        }
        break;
    case kReplace:
        acc.value = v;
        // The offsets described the text just discarded.
        acc.insertAt = acc.defaultStart = acc.defaultLength = 0;
        break;
    case kDropDefault:
        if (acc.value && acc.defaultLength > 0) {
            std::string& V = *acc.value;
            if (acc.defaultStart > 0) {
                // Takes the comma in front along: in "p,d,a" with the default at 2, two characters
                // go from 1 on, leaving "p,a".
                V.erase(acc.defaultStart - 1, acc.defaultLength + 1);
            } else if (V.size() <= acc.defaultLength) {
                // The default was the whole value, so the insert below starts afresh with no stray
                // comma.
                acc.value.reset();
            } else {
                V.erase(0, acc.defaultLength + 1);
            }
        }
        acc.defaultStart = acc.defaultLength = 0;
        insert();
        break;
    }
}

std::optional<std::string> lookupAttribute(const ConfigText& config, const std::string& key, const StanzaChain& chain) {
    AttributeAccumulator acc;
    for (const auto& stanza : chain) {
        bool userPart = stanza.textStart < config.systemStart;
        bool fromDefault = !userPart && stanza.name.find("DEFLT") != std::string::npos;
        std::size_t pos = stanza.textStart;
        while (auto occ = findAttributeInStanza(config, pos, stanza.end, key)) {
            // Resuming near the end of the value keeps its earlier words from being read as
            // further attributes.
            pos = occ->valueEnd > occ->valueStart ? occ->valueEnd - 1 : occ->valueEnd;
            if (occ->valueEnd == occ->valueStart) continue;
            // In the system part only "options" obeys its written operators. For another key a
            // default "/a" followed by "/b" yields "/b", while options "-a" then "-b" yield
            // "-b,-a".
            int op = (userPart || key == "options") ? occ->op : kDropDefault;
            combineAttributeValue(acc, config.text.substr(occ->valueStart, occ->valueEnd - occ->valueStart), op,
                                  fromDefault);
        }
    }
    return acc.value;
}

}  // namespace zrc
