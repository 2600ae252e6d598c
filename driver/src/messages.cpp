// Numbered diagnostics of zrc: three catalogs searched in turn, id and severity inserted,
// texts checked against the message's arguments before they are used as formats.
#include "messages.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <list>
#include <nl_types.h>

#include "run_signals.h"
#include "temp_files.h"
#include "word_lists.h"

namespace zrc {
namespace {

constexpr int kCatalogSet = 5;
// Also the longest text handled: formats and single arguments are cut to 8191 bytes plus the
// closing NUL.
constexpr std::size_t kBufferSize = 8192;
constexpr const char* kCatalogName = "qopdmsg.cat";
constexpr const char* kBuiltinCatalog = "/opt/velmorcmp/zrc/kvt/0.9/msg/en_US/qopdmsg.cat/qopdmsg.cat";
// Indexed by Severity: 0 gives W, 1 gives E and 2 gives S, so the order here must follow that
// enumeration.
constexpr const char* kSeverityLetters = "WES";

// A number without a row gets an empty list. A catalog text for it is then accepted only if it has
// no conversions, because formatChecked finds no kind to match.
const char* argumentKinds(Msg number) {
    for (const auto& row : kMessageRows)
        if (row.number == number) return row.kinds;
    return "";
}

// Called at the first message, which leaves time for setDefaultCatalogDir to change the second
// path. A failed catopen yields -1, which textFrom skips, so a missing catalog is no error by
// itself.
void openCatalogs(MessageSink& sink) {
    sink.catalogsOpened = true;
    sink.catalogs[0] = catopen(kCatalogName, NL_CAT_LOCALE);
    sink.catalogs[1] = catopen(sink.defaultCatalogPath.c_str(), NL_CAT_LOCALE);
    sink.catalogs[2] = catopen(kBuiltinCatalog, NL_CAT_LOCALE);
}

// Length of the message id: up to the first one-byte white-space character.
std::size_t idLength(const std::string& text) {
    // Steps by whole characters of the current locale, so a byte inside a multibyte character is
    // not mistaken for a blank. Without any blank the entire text counts as the id.
    std::mbstate_t state{};
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t len = characterLength(text, pos, state);
        if (len == 1 && std::strchr(" \t\n\r\f\v", text[pos]) != nullptr) break;
        pos += len;
    }
    return pos;
}

// Eight characters decide, so of the eleven that addSuppressedMessage keeps the last three have no
// effect. "7326-205" silences the message with that id, whereas the shorter "7326" matches
// nothing, as its end differs from the dash.
bool suppressed(const MessageSink& sink, const std::string& text) {
    for (const auto& id : sink.suppressionList)
        if (std::strncmp(id.c_str(), text.c_str(), 8) == 0) return true;
    return false;
}

}  // namespace

bool formatChecked(const std::string& format, const char* kinds, std::initializer_list<MsgArg> args, std::string& out) {
    // Collected apart from `out`, which is assigned on success only. Arguments left over are
    // accepted: a translated text may use fewer than the caller offers, but not more, and not in
    // another order.
    std::string result;
    auto arg = args.begin();
    std::size_t used = 0;
    std::size_t kindCount = std::strlen(kinds);
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            result += format[i];
            continue;
        }
        // `start` keeps the place of the percent sign while `i` moves over flags, width and
        // precision to the conversion letter.
        std::size_t start = i++;
        if (i < format.size() && format[i] == '%') {
            result += '%';
            continue;
        }
        while (i < format.size() && std::strchr("-+ #0", format[i])) ++i;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
        if (i < format.size() && format[i] == '.') {
            ++i;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
        }
        // Refuses a conversion that the end of the text cuts off, and one with more than 12
        // characters before its letter, the percent sign included.
        if (i >= format.size() || i - start > 12) return false;
        char conv = format[i];
        if (used >= kindCount || arg == args.end()) return false;
        std::string spec = format.substr(start, i - start + 1);
        char buffer[kBufferSize];
        // Three things must agree before snprintf sees the conversion: the letter in the text, the
        // kind listed for the message and the type really held by the argument. A wrong catalog
        // text is then refused and cannot make snprintf read an argument of another type.
        if (conv == 's' && kinds[used] == 's' && std::holds_alternative<std::string>(*arg)) {
            std::snprintf(buffer, sizeof buffer, spec.c_str(), std::get<std::string>(*arg).c_str());
        } else if ((conv == 'd' || conv == 'i') && kinds[used] == 'd' && std::holds_alternative<long>(*arg)) {
            // Numbers are held as long, so "%5d" is turned into "%5ld" before use.
            spec.insert(spec.size() - 1, "l");
            std::snprintf(buffer, sizeof buffer, spec.c_str(), std::get<long>(*arg));
        } else {
            return false;
        }
        result += buffer;
        ++used;
        ++arg;
    }
    out = std::move(result);
    return true;
}

namespace {

std::string textFrom(MessageSink& sink, Msg number) {
    if (!sink.catalogsOpened) openCatalogs(sink);
    for (auto cat : sink.catalogs) {
        if (cat == reinterpret_cast<nl_catd>(-1)) continue;
        // The empty default stands for "not in this catalog", and the search goes on with the
        // next. The text is returned as a string of its own, independent of the catalog's storage.
        const char* text = catgets(cat, kCatalogSet, static_cast<int>(number), "");
        if (text != nullptr && text[0] != '\0') return text;
    }
    return "";
}

void printTo(MessageSink& sink, Msg number, int severity, std::initializer_list<MsgArg> args) {
    std::string text = textFrom(sink, number);
    std::string output;
    std::size_t length = 0;
    bool fallback = text.empty();
    const std::size_t nameLength = sink.programName.size();
    if (!fallback) {
        std::size_t id = idLength(text);
        // The severity is inserted behind the id: "7326-205 text" with severity 2 becomes
        // "7326-205 (S) text". A text without blanks gets it at the end.
        std::string format = text.substr(0, id) + " (" + kSeverityLetters[severity % 3] + ")" + text.substr(id);
        if (format.size() > kBufferSize - 1) format.resize(kBufferSize - 1);
        if (!formatChecked(format, argumentKinds(number), args, output)) fallback = true;
        // The full length is noted before the cut below, as it later decides whether the
        // truncation note is printed. For the name "zrC" the limit is 8167: an output of 8166
        // bytes is printed whole, and one of 8167 is cut to 8166 and gets the note.
        length = output.size();
        std::size_t limit = nameLength < 8170 ? 8170 - nameLength : 0;  // bytes, NUL included
        if (!fallback && output.size() + 1 > limit) output.resize(limit > 0 ? limit - 1 : 0);
    }
    // Reached when no catalog has the text or its conversions do not fit. Number 5 gives
    // "7326-205". This line is not subject to suppression, which is tested in the other branch.
    if (fallback) {
        char line[64];
        std::snprintf(line, sizeof line, "(E) cannot retrieve message number 7326-2%.2d", static_cast<int>(number));
        output = line;
        length = 0;
    } else if (suppressed(sink, output)) {
        return;
    }
    std::size_t printable = nameLength < 8169 ? 8169 - nameLength : 0;
    if (length <= printable)
        std::fprintf(stderr, "%s: %s\n", sink.programName.c_str(), output.c_str());
    else
        std::fprintf(stderr, "%s: %s%s\n", sink.programName.c_str(), output.c_str(), "... (output truncated)");
    // These two messages tell the user how to get a configuration at all, so their essential
    // content is also given without a catalog. The first argument is the file or the tool to name.
    if (fallback && (number == Msg::CannotOpenConfig || number == Msg::HowToConfigure) && args.size() > 0 &&
        std::holds_alternative<std::string>(*args.begin())) {
        std::string first = std::get<std::string>(*args.begin());
        if (first.size() > kBufferSize - 1) first.resize(kBufferSize - 1);
        if (number == Msg::CannotOpenConfig)
            std::fprintf(stderr, "(E) Configuration file %s does not exist\n", first.c_str());
        else
            std::fprintf(stderr, "(E) You may use the %s tool to create a configuration file.\n", first.c_str());
    }
}

}  // namespace

MessageSink::~MessageSink() { closeCatalogs(*this); }

// Messages go to the sink of the run being carried out; one met outside a run (a harness that
// set none) goes through a sink of its own.
std::string getMessageText(Msg number) {
    if (MessageSink* sink = exitMessages()) return textFrom(*sink, number);
    MessageSink own;
    return textFrom(own, number);
}

void printMessage(Msg number, int severity, std::initializer_list<MsgArg> args) {
    // A run that a signal ends says nothing more: what failed was most likely the call it cut short.
    endIfSignalled();
    if (MessageSink* sink = exitMessages()) {
        printTo(*sink, number, severity, args);
    } else {
        // A temporary sink opens the catalogs for this one message and closes them again in its
        // destructor.
        MessageSink own;
        printTo(own, number, severity, args);
    }
    // Catches a signal that arrived while the message was being written, so that the caller does
    // not carry on with the run.
    endIfSignalled();
}

void fatalMessage(Msg number, int exitStatus, std::initializer_list<MsgArg> args) {
    printMessage(number, kSevere, args);
    cleanupAndExit(exitStatus);
}

void addSuppressedMessage(const std::string& id) {
    if (MessageSink* sink = exitMessages()) sink->suppressionList.push_front(id.substr(0, 11));
}

void clearSuppressedMessages() {
    if (MessageSink* sink = exitMessages()) sink->suppressionList.clear();
}

// Has an effect before the first message only; once the catalogs are open, the path is no longer
// read.
void setDefaultCatalogDir(const std::string& dir) {
    MessageSink* sink = exitMessages();
    if (sink != nullptr && !sink->catalogsOpened) sink->defaultCatalogPath = dir + "/" + kCatalogName;
}

// Can be called repeatedly: the clean-up may close the catalogs and the destructor then finds
// nothing to do. The handles go back to -1 and the flag to false, so a message after the clean-up
// simply opens them again.
void closeCatalogs(MessageSink& sink) {
    if (!sink.catalogsOpened) return;
    for (auto& cat : sink.catalogs) {
        if (cat != reinterpret_cast<nl_catd>(-1)) catclose(cat);
        cat = reinterpret_cast<nl_catd>(-1);
    }
    sink.catalogsOpened = false;
}

void setProgramName(const std::string& name) {
    if (MessageSink* sink = exitMessages()) sink->programName = name;
}

}  // namespace zrc
