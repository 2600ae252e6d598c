// The directive table and the size rule of each directive; location counter arithmetic wraps at
// 32 bits like the target's addresses.
#include "directives.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <string_view>

#include "text_scan.h"

namespace cyclemark {
namespace {

enum class Sizing { Align, Ascii, Asciz, Balign, Elements, Skip, Fill, String, P2align, Rept, Endr };

struct DirectiveRow {
    std::string_view name;
    Sizing sizing;
    std::uint32_t elementSize = 0;  // Elements only
};

// Compared in this order; the first name that starts the directive word decides.
constexpr DirectiveRow kDirectives[] = {
    {"align", Sizing::Align},       {"ascii", Sizing::Ascii},        {"asciz", Sizing::Asciz},
    {"balign", Sizing::Balign},     {"byte", Sizing::Elements, 1},   {"short", Sizing::Elements, 2},
    {"hword", Sizing::Elements, 2}, {"int", Sizing::Elements, 4},    {"long", Sizing::Elements, 4},
    {"word", Sizing::Elements, 4},  {"quad", Sizing::Elements, 8},   {"octa", Sizing::Elements, 16},
    {"float", Sizing::Elements, 4}, {"single", Sizing::Elements, 4}, {"double", Sizing::Elements, 8},
    {"skip", Sizing::Skip},         {"space", Sizing::Skip},         {"fill", Sizing::Fill},
    {"string", Sizing::String},     {"p2align", Sizing::P2align},    {"rept", Sizing::Rept},
    {"endr", Sizing::Endr},
};

// Alignment exponents give a power of two that fits the 32-bit counter.
constexpr std::int32_t kMaxAlignExponent = 31;

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char t) { return p == toLowerAscii(t); });
}

constexpr bool isNumberSpace(char c) { return isBlank(c) || c == '\r' || c == '\v' || c == '\f'; }

// The decimal number at the start of `text` (white space and a sign allowed before it), 0 when there
// is none; values beyond 32 bits are clamped.
std::int32_t readNumber(std::string_view text) {
    TextScan scan(text);
    scan.takeWhile(isNumberSpace);
    const bool negative = scan.peek() == '-';
    if (scan.peek() == '-' || scan.peek() == '+') scan.advance();
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (const char digit : scan.takeWhile(isDigit)) magnitude = std::min(magnitude * 10 + (digit - '0'), kLimit);
    const std::int64_t value = negative ? -magnitude : std::min(magnitude, kLimit - 1);
    return static_cast<std::int32_t>(value);
}

// The number behind the `nth` comma (from 1) of `text`, or nothing when there are fewer commas.
std::optional<std::int32_t> numberBehindComma(std::string_view text, int nth) {
    std::size_t position = 0;
    for (int i = 0; i < nth; ++i) {
        const std::size_t comma = text.find(',', position);
        if (comma == std::string_view::npos) return std::nullopt;
        position = comma + 1;
    }
    return readNumber(text.substr(position));
}

// "balignw", "balignl", "p2alignw" and "p2alignl" fill differently but align the same way.
std::string_view skipFillWidth(std::string_view rest) {
    return !rest.empty() && (toLowerAscii(rest[0]) == 'w' || toLowerAscii(rest[0]) == 'l') ? rest.substr(1) : rest;
}

std::uint32_t elementCount(std::string_view rest) {
    const bool any = std::any_of(rest.begin(), rest.end(), [](char c) { return !isBlank(c); });
    return any ? 1 + static_cast<std::uint32_t>(std::count(rest.begin(), rest.end(), ',')) : 0;
}

enum class Quoting { Plain, Terminated, Escaped };

// Bytes of the double-quoted strings in `rest`: their characters, plus a terminating zero for each
// closed string unless Plain; with Escaped, an escape sequence is one byte. A string left open at the
// end of the line is not counted.
std::uint32_t quotedSize(std::string_view rest, Quoting quoting) {
    std::size_t total = 0;
    std::size_t pending = 0;
    bool inside = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (!inside) {
            inside = c == '"';
            pending = 0;
        } else if (c == '"') {
            inside = false;
            total += pending + (quoting == Quoting::Plain ? 0 : 1);
        } else {
            ++pending;
            if (quoting == Quoting::Escaped && c == '\\' && i + 1 < rest.size()) {
                const char kind = rest[i + 1];
                if (kind == '0') {
                    i = std::min(i + 3, rest.size() - 1);
                } else if (kind == 'x' || kind == 'X') {
                    ++i;
                    while (i + 1 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1]))) ++i;
                } else {
                    ++i;
                }
            }
        }
    }
    return static_cast<std::uint32_t>(total);
}

// ".balign" takes any number: one that is no power of two goes through the same mask, not to a multiple.
std::uint32_t roundUp(std::uint32_t counter, std::uint32_t alignment) {
    return (counter + alignment - 1) & ~(alignment - 1);
}

bool validExponent(std::int32_t exponent, const LineRecord& record, const WarningSink& warn) {
    if (exponent >= 0 && exponent <= kMaxAlignExponent) return true;
    warn(formatMessage(Message::AlignmentOutOfRange, exponent, record.lineNumber));
    return false;
}

}  // namespace

std::uint32_t directiveSize(const LineRecord& record, std::uint32_t counter, RepeatStack& repeats,
                            const WarningSink& warn) {
    const std::size_t dot = record.text.find('.');
    if (dot == std::string_view::npos) return counter;
    const std::string_view word = record.text.substr(dot + 1);
    const auto row = std::find_if(std::begin(kDirectives), std::end(kDirectives),
                                  [&](const DirectiveRow& d) { return startsWithIgnoringCase(word, d.name); });
    if (row == std::end(kDirectives)) return counter;
    const std::string_view rest = word.substr(row->name.size());
    const std::int32_t value = readNumber(rest);
    const auto asCount = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };

    switch (row->sizing) {
    case Sizing::Align:
        return validExponent(value, record, warn) ? roundUp(counter, std::uint32_t{1} << value) : counter;
    case Sizing::Ascii: return counter + quotedSize(rest, Quoting::Plain);
    case Sizing::Asciz: return counter + quotedSize(rest, Quoting::Terminated);
    case Sizing::String: return counter + quotedSize(rest, Quoting::Escaped);
    case Sizing::Balign: {
        const std::int32_t alignment = readNumber(skipFillWidth(rest));
        return alignment < 1 ? counter : roundUp(counter, asCount(alignment));
    }
    case Sizing::Elements: return counter + row->elementSize * elementCount(rest);
    case Sizing::Skip: return counter + asCount(value);
    case Sizing::Fill: {
        const std::optional<std::int32_t> size = numberBehindComma(rest, 1);
        if (!size) {
            warn(formatMessage(Message::FillWithoutSize, record.lineNumber));
            return counter;
        }
        return counter + asCount(value) * asCount(*size);
    }
    case Sizing::P2align: {
        const std::string_view operands = skipFillWidth(rest);
        const std::int32_t exponent = readNumber(operands);
        if (!validExponent(exponent, record, warn)) return counter;
        const std::uint32_t alignment = std::uint32_t{1} << exponent;
        const std::uint32_t aligned = roundUp(counter, alignment);
        const std::optional<std::int32_t> maxSkip = numberBehindComma(operands, 2);
        const std::int64_t most = maxSkip ? std::int64_t{*maxSkip} : std::int64_t{alignment};
        return most <= std::int64_t{aligned - counter} ? counter + static_cast<std::uint32_t>(most) : aligned;
    }
    case Sizing::Rept:
        if (repeats.depth + 1 >= RepeatStack::kCapacity) {
            fail(Message::RepeatDepthExceeded, repeats.depth + 1, record.lineNumber);
        }
        repeats.entries[static_cast<std::size_t>(++repeats.depth)] = {counter, value};
        return counter;
    case Sizing::Endr: {
        if (repeats.depth < 0) {
            warn(formatMessage(Message::EndrWithoutRept, record.lineNumber));
            return counter;
        }
        const RepeatStack::Entry entry = repeats.entries[static_cast<std::size_t>(repeats.depth--)];
        return entry.start + (counter - entry.start) * asCount(entry.count);
    }
    }
    return counter;
}

}  // namespace cyclemark
