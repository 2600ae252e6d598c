// The built-in languages: their codes, the names of their text copies, and their text objects.
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "resources/resource.h"

struct LanguageEntry {
    const char* code;
    const char* fileName;  // English name of the language's text copy
};

// Every walk over the languages follows this order.
inline constexpr std::array<LanguageEntry, 13> languageTable{{
    {"cs", "Czech"},
    {"en", "English"},
    {"fr", "French"},
    {"de", "German"},
    {"it", "Italian"},
    {"ja", "Japanese"},
    {"ko", "Korean"},
    {"pl", "Polish"},
    {"pt", "Portuguese"},
    {"es", "Spanish"},
    {"tr", "Turkish"},
    {"zh", "Chinese"},
    {"zh_TW", "Chinese_TW"},
}};

// Makes the text object of the first row whose prefix begins `language`; null when none does.
// "zh_TW" comes before "zh" so that only a string beginning with "zh_TW" selects it.
std::unique_ptr<Resource> makeResourceForPrefix(std::string_view language);

// A resource text ready for use: escapes expanded, cut at its first zero unit.
icu::UnicodeString resourceText(const icu::UnicodeString& stored);
