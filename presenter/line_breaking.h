// Breaking text into display lines by the line-break rules of a locale.
#pragma once

#include <memory>
#include <vector>

#include <unicode/locid.h>
#include <unicode/unistr.h>

using Lines = std::vector<icu::UnicodeString>;

// One newline, the text that ends every line.
const icu::UnicodeString& newlineText();

// Lines of at most `width` display columns before their newline (East Asian wide characters
// count 2, combining marks 0, a tab reaches the next 8-column stop of its line), each ending in
// one newline; null on failure or when the text gives no line at all.
std::unique_ptr<Lines> breakText(const icu::UnicodeString& text, int32_t width, const icu::Locale& locale);
