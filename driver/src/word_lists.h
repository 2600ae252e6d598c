// How the driver cuts its texts into lists: configured lists, search paths and command words.
#pragma once

#include <cwchar>
#include <string>
#include <vector>

namespace zrc {

// Splits a configured list at ',' ('\' before ',' keeps it); white space after each ',' is skipped.
std::vector<std::string> splitConfiguredList(const std::string& text);
// Splits at every ',' without escapes or trimming.
std::vector<std::string> splitPlain(const std::string& text);
// Every field between separators, empty ones included (an empty text is one empty field).
std::vector<std::string> splitFields(const std::string& text, char separator);
// The non-empty pieces between separators, as a command line given as one text is read.
std::vector<std::string> splitWords(const std::string& text, char separator);

// The length in bytes of the character of the locale at `pos` (`state` carries the shift state
// from one call to the next); a byte that does not begin a whole character counts as one.
std::size_t characterLength(const std::string& text, std::size_t pos, std::mbstate_t& state);

}  // namespace zrc
