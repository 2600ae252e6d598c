// Turns a resource's stored 8-bit text into a Unicode string; shared by the language classes only.
#pragma once

#include <unicode/unistr.h>

// A null codepage selects ICU's default converter (the process's codepage). The stored texts are
// plain ASCII, so they read the same in every ASCII-compatible codepage.
inline icu::UnicodeString storedText(const char* stored) {
    return icu::UnicodeString(stored, static_cast<const char*>(nullptr));
}
