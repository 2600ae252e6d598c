// Scanning a line eight characters at a time: each 64-bit word holds eight characters, the first in
// the top byte, and a mask marks with 0x80 the bytes that pass a test. A scan reads a whole word
// only where the caller has said the text can be read that far (the line reader keeps readable
// bytes behind every line); elsewhere it goes a character at a time.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/byte_order.h"

namespace cyclemark::words {

constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::size_t kWidth = 8;

constexpr std::uint64_t repeated(unsigned char c) { return 0x0101010101010101ULL * c; }

inline std::uint64_t load(const char* at) { return norda::load_be64(reinterpret_cast<const std::uint8_t*>(at)); }

// The bytes of `x` that are zero (no carry crosses a byte, so no byte is marked by its neighbour).
constexpr std::uint64_t zeroBytes(std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); }

constexpr std::uint64_t equalBytes(std::uint64_t x, char c) {
    return zeroBytes(x ^ repeated(static_cast<unsigned char>(c)));
}

// The bytes from `low` to `high` (both below 0x80).
constexpr std::uint64_t inRange(std::uint64_t x, unsigned char low, unsigned char high) {
    const std::uint64_t low7 = x & kLow7;
    const std::uint64_t atLeastLow = low7 + repeated(static_cast<unsigned char>(0x80 - low));
    const std::uint64_t aboveHigh = low7 + repeated(static_cast<unsigned char>(0x7F - high));
    return atLeastLow & ~aboveHigh & ~x & kHigh;
}

// Letters of either case: with 0x20 set, exactly the letters fall in 'a' to 'z'.
constexpr std::uint64_t letters(std::uint64_t x) { return inRange(x | repeated(0x20), 'a', 'z'); }

// The characters of names and numbers: letters, digits, '_', '-' and '.'.
constexpr std::uint64_t wordChars(std::uint64_t x) {
    return letters(x) | inRange(x, '0', '9') | equalBytes(x, '_') | equalBytes(x, '-') | equalBytes(x, '.');
}

// The index of the first marked byte, kWidth when none is.
constexpr std::size_t firstMarked(std::uint64_t marks) { return static_cast<std::size_t>(std::countl_zero(marks)) / 8; }

// A line and how far behind its start it may be read.
struct Text {
    std::string_view line;
    std::size_t readable;  // at least line.size()

    bool wordAt(std::size_t position) const { return position < line.size() && position + kWidth <= readable; }
};

// The first position from `position` on that holds `a` or `b`, or the end of the line.
inline std::size_t findEither(const Text& text, std::size_t position, char a, char b) {
    for (; text.wordAt(position); position += kWidth) {
        const std::uint64_t x = load(text.line.data() + position);
        const std::uint64_t marks = equalBytes(x, a) | equalBytes(x, b);
        if (marks != 0) return std::min(position + firstMarked(marks), text.line.size());
    }
    position = std::min(position, text.line.size());  // a word may have reached beyond the line
    while (position < text.line.size() && text.line[position] != a && text.line[position] != b) ++position;
    return position;
}

// The end of the run of characters that `test` marks (a word test) and `isOne` accepts (the same
// test a character at a time), from `position` on.
template <class WordTest, class CharTest>
std::size_t runEnd(const Text& text, std::size_t position, WordTest test, CharTest isOne) {
    for (; text.wordAt(position); position += kWidth) {
        const std::uint64_t outside = ~test(load(text.line.data() + position)) & kHigh;
        if (outside != 0) return std::min(position + firstMarked(outside), text.line.size());
    }
    position = std::min(position, text.line.size());
    while (position < text.line.size() && isOne(text.line[position])) ++position;
    return position;
}

}  // namespace cyclemark::words
