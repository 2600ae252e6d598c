// The user's console: text out in the output codeset, answers in line by line.
#pragma once

#include <string>

#include <unicode/unistr.h>

void writeText(const icu::UnicodeString& text);
void writeText(const std::string& bytes);

// Reads one answer line of at most `maxChars` characters (the rest of a longer line is
// dropped); false at end of input or on a read error. Output is flushed first.
bool readAnswerLine(std::string& answer, size_t maxChars);
