// The codeset that text is written in: the one of the LC_CTYPE locale from the environment.
#pragma once

#include <string>

#include <unicode/unistr.h>

// Takes LC_CTYPE (only that category) from the environment and remembers its codeset.
// The C and POSIX locales, and codesets that ICU cannot convert to, count as UTF-8.
void initOutputCodeset();

// The codeset name for ICU, "UTF-8" until initOutputCodeset() has run.
const char* outputCodeset();

// Text converted to the output codeset; characters it lacks become the substitution character.
std::string encodeForOutput(const icu::UnicodeString& text);
