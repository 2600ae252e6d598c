// Splitting of the driver's texts into lists; each kind of list keeps its own rule for empty pieces.
#include "word_lists.h"

#include <utility>

namespace zrc {

// Cuts strings into lists at a separator, and measures one multibyte character for callers that
// step through text. The four splitters differ in the empty pieces they keep: for "a,,b,",
// splitConfiguredList and splitPlain give "a", "", "b", splitFields adds a last "", and
// splitWords, which filters the result of splitFields, gives "a", "b". No state is kept here;
// characterLength works on the shift state its caller owns.
std::vector<std::string> splitConfiguredList(const std::string& text) {
    std::vector<std::string> pieces;
    std::string cur;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A backslash before any other character, or at the end, is ordinary text and stays in the
        // piece.
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == ',') {
            cur += ',';
            ++i;
        } else if (c == ',') {
            pieces.push_back(cur);
            cur.clear();
            while (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) ++i;
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) pieces.push_back(cur);
    return pieces;
}

std::vector<std::string> splitPlain(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            // After a trailing comma, or for an empty text, start equals the size and no piece is
            // added.
            if (start < text.size()) pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

std::vector<std::string> splitFields(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::vector<std::string> splitWords(const std::string& text, char separator) {
    std::vector<std::string> words;
    for (std::string& field : splitFields(text, separator))
        if (!field.empty()) words.push_back(std::move(field));
    return words;
}

std::size_t characterLength(const std::string& text, std::size_t pos, std::mbstate_t& state) {
    std::size_t len = std::mbrlen(text.data() + pos, text.size() - pos, &state);
    // Invalid, incomplete and null characters count as one byte, so a caller always advances; the
    // state is reset because an error leaves it unusable.
    if (len == static_cast<std::size_t>(-1) || len == static_cast<std::size_t>(-2) || len == 0) {
        state = std::mbstate_t{};
        return 1;
    }
    return len;
}

}  // namespace zrc
