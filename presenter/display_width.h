// Display columns of text on a character terminal: what line breaking and paging count.
#pragma once

#include <cstdint>

#include <unicode/unistr.h>

// A tab moves on to the next multiple of this many columns, on a terminal and on a printer alike.
inline constexpr int32_t tabStopColumns = 8;

// Columns a code point takes: 2 for East Asian wide and fullwidth characters, 0 for combining
// and format characters, 1 for everything else (every ASCII character included, so that ASCII
// text measures exactly as many columns as it has characters). A tab's room depends on where it
// stands: see columnAfter.
int32_t columnsOf(UChar32 c);

// The column after `c` written at `column`: a tab reaches the next tab stop.
int32_t columnAfter(UChar32 c, int32_t column);

// The column after text[from, to) written from `column`, counting no further once `limit` is
// reached (the result is then at least `limit`): a line is never wider than the screen, so that
// is as far as callers look.
int32_t columnAfter(const icu::UnicodeString& text, int32_t from, int32_t to, int32_t column, int32_t limit);
