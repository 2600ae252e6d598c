// A bounded cursor over one source line: every step checks the characters left, so no scan of the
// source reads outside it.
#pragma once

#include <cstddef>
#include <string_view>

namespace cyclemark {

constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }
constexpr bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isWordChar(char c) { return isLetter(c) || isDigit(c) || c == '_' || c == '-' || c == '.'; }
constexpr char toLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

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
