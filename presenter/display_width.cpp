// Display columns from ICU's character properties.
#include "display_width.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

int32_t columnsOf(UChar32 c) {
    if (c < 0x80) return 1;
    switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK: return 0;
    case U_FORMAT_CHAR: return c == 0x00AD ? 1 : 0;  // a soft hyphen is shown as a hyphen
    default: break;
    }
    // Medial vowels and final consonants of conjoining Hangul join the syllable before them.
    switch (u_getIntPropertyValue(c, UCHAR_HANGUL_SYLLABLE_TYPE)) {
    case U_HST_VOWEL_JAMO:
    case U_HST_TRAILING_JAMO: return 0;
    default: break;
    }
    switch (u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH)) {
    case U_EA_WIDE:
    case U_EA_FULLWIDTH: return 2;
    default: return 1;
    }
}

int32_t columnAfter(UChar32 c, int32_t column) {
    if (c == u'\t') return (column / tabStopColumns + 1) * tabStopColumns;
    return column + columnsOf(c);
}

int32_t columnAfter(const icu::UnicodeString& text, int32_t from, int32_t to, int32_t column, int32_t limit) {
    const UChar* units = text.getBuffer();
    for (int32_t i = from; i < to && column < limit;) {
        UChar32 c;
        U16_NEXT(units, i, to, c);
        column = columnAfter(c, column);
    }
    return column;
}
