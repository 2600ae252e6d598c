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

int32_t columnsBetween(const icu::UnicodeString& text, int32_t from, int32_t to, int32_t limit) {
    const UChar* units = text.getBuffer();
    int32_t columns = 0;
    for (int32_t i = from; i < to && columns < limit;) {
        UChar32 c;
        U16_NEXT(units, i, to, c);
        columns += columnsOf(c);
    }
    return columns;
}
