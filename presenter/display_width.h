// Display columns of text on a character terminal: what line breaking and paging count.
#pragma once

#include <cstdint>

#include <unicode/unistr.h>

// Columns a code point takes: 2 for East Asian wide and fullwidth characters, 0 for combining
// and format characters, 1 for everything else (every ASCII character included, so that ASCII
// text measures exactly as many columns as it has characters).
int32_t columnsOf(UChar32 c);

// Columns of text[from, to), counting no further once `limit` is reached (the result is then
// at least `limit`): a line is never wider than the screen, so that is as far as callers look.
int32_t columnsBetween(const icu::UnicodeString& text, int32_t from, int32_t to, int32_t limit);
