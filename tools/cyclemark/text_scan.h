// A bounded cursor over one source line: every step checks the characters left, so no scan of the
// source reads outside it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cyclemark {

// Character classes, one table look-up per character in the scans of every line.
enum CharClass : std::uint8_t { kLetterClass = 1, kDigitClass = 2, kWordClass = 4 };

constexpr std::array<std::uint8_t, 256> kCharClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        const bool word = letter || digit || c == '_' || c == '-' || c == '.';
        classes[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(
            (letter ? kLetterClass : 0) | (digit ? kDigitClass : 0) | (word ? kWordClass : 0));
    }
    return classes;
}();

constexpr bool hasClass(char c, CharClass charClass) {
    return (kCharClasses[static_cast<unsigned char>(c)] & charClass) != 0;
}

constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }
constexpr bool isLetter(char c) { return hasClass(c, kLetterClass); }
constexpr bool isDigit(char c) { return hasClass(c, kDigitClass); }
constexpr bool isWordChar(char c) { return hasClass(c, kWordClass); }
constexpr char toLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The first position from `position` on that does not hold a blank or a tab.
constexpr std::size_t skipBlanksFrom(std::string_view text, std::size_t position) {
    while (position < text.size() && isBlank(text[position])) ++position;
    return position;
}

class TextScan {
public:
    explicit TextScan(std::string_view text) : text_(text) {}

    bool atEnd() const { return position_ >= text_.size(); }
    // The current character, or '\0' at the end.
    char peek(std::size_t ahead = 0) const {
        return position_ + ahead < text_.size() ? text_[position_ + ahead] : '\0';
    }
    std::string_view rest() const { return text_.substr(position_); }
    std::size_t position() const { return position_; }
    void advance(std::size_t count = 1) {
        position_ = position_ + count < text_.size() ? position_ + count : text_.size();
    }

    template <class Predicate>
    std::string_view takeWhile(Predicate predicate) {
        const std::size_t start = position_;
        while (!atEnd() && predicate(text_[position_])) ++position_;
        return text_.substr(start, position_ - start);
    }
    void skipBlanks() { takeWhile(isBlank); }

    // Moves just behind the next `c`; false (and at the end) when there is none.
    bool skipPast(char c) {
        const std::size_t found = text_.find(c, position_);
        position_ = found == std::string_view::npos ? text_.size() : found + 1;
        return found != std::string_view::npos;
    }

    // Skips leading blanks and a label ("name:" with blanks allowed before the ':'), leaving the
    // cursor on what follows the ':', or on the start of the word when it was no label.
    void skipLabel() {
        skipBlanks();
        const std::size_t start = position_;
        if (takeWhile(isWordChar).empty()) return;
        skipBlanks();
        if (peek() == ':') {
            ++position_;
        } else {
            position_ = start;
        }
    }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

}  // namespace cyclemark
