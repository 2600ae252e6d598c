// The one escaping of peer and program text for the log.
#include "log_text.h"

namespace {

// Length of the UTF-8 sequence at text[i] when it is whole and well formed and is no control
// character; 0 when its first byte is to be escaped.
size_t shownSequence(std::string_view text, size_t i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) return c < 0x20 || c == 0x7f || c == '\\' ? 0 : 1;
    size_t length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return 0;
    unsigned char second = static_cast<unsigned char>(text[i + 1]);
    if (c == 0xc2 && second < 0xa0) return 0;   // U+0080..U+009F: C1 controls
    if (c == 0xe0 && second < 0xa0) return 0;   // overlong
    if (c == 0xed && second >= 0xa0) return 0;  // surrogates
    if (c == 0xf0 && second < 0x90) return 0;   // overlong
    if (c == 0xf4 && second >= 0x90) return 0;  // past U+10FFFF
    return length;
}

size_t putDecimal(char* out, size_t room, size_t value) {
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (n > room) return 0;
    for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return n;
}

size_t putText(char* out, size_t room, const char* text) {
    size_t n = 0;
    while (text[n] != '\0') ++n;
    if (n > room) return 0;
    for (size_t i = 0; i < n; ++i) out[i] = text[i];
    return n;
}

}  // namespace

size_t escapeLogText(std::string_view text, char* out, size_t room, size_t shown) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string_view head = text.substr(0, shown);
    size_t used = 0;
    for (size_t i = 0; i < head.size();) {
        size_t length = shownSequence(head, i);
        if (length == 0) {
            if (used + 4 > room) return used;
            unsigned char c = static_cast<unsigned char>(head[i]);
            out[used++] = '\\';
            out[used++] = 'x';
            out[used++] = kHex[c >> 4];
            out[used++] = kHex[c & 0xf];
            ++i;
            continue;
        }
        if (used + length > room) return used;
        for (size_t k = 0; k < length; ++k) out[used++] = head[i + k];
        i += length;
    }
    if (head.size() == text.size()) return used;
    // "...[" N " bytes]", written whole or not at all.
    char tail[48];
    size_t n = putText(tail, sizeof tail, "...[");
    n += putDecimal(tail + n, sizeof tail - n, text.size());
    n += putText(tail + n, sizeof tail - n, " bytes]");
    if (used + n > room) return used;
    for (size_t k = 0; k < n; ++k) out[used++] = tail[k];
    return used;
}

std::string printable(std::string_view text, size_t shown) {
    size_t head = text.size() < shown ? text.size() : shown;
    std::string out(head * 4 + 48, '\0');
    out.resize(escapeLogText(text, out.data(), out.size(), shown));
    return out;
}
