// Choice of a language's text object by prefix, and the expansion of stored resource texts.
#include "language_table.h"

#include "resources/resources.h"

namespace {
// Finds the text object for a language by walking a prefix table in order and calling the maker of
// the first row that matches. Stored resource texts take a separate path: their escapes are
// expanded and the result is cut at a zero unit.
struct ResourceFactory {
    const char* prefix;
    std::unique_ptr<Resource> (*make)();
};

// Gives every language class a maker of one and the same function type, so that a plain pointer
// fits in each row.
template <class T>
std::unique_ptr<Resource> make() {
    return std::make_unique<T>();
}

constexpr std::array<ResourceFactory, 13> resourceFactories{{
    {"cs", make<Resource_cs>},
    {"en", make<Resource_en>},
    {"fr", make<Resource_fr>},
    {"de", make<Resource_de>},
    {"it", make<Resource_it>},
    {"ja", make<Resource_ja>},
    {"ko", make<Resource_ko>},
    {"pl", make<Resource_pl>},
    {"pt", make<Resource_pt>},
    {"es", make<Resource_es>},
    {"tr", make<Resource_tr>},
    {"zh_TW", make<Resource_zh_TW>},
    {"zh", make<Resource_zh>},
}};
}  // namespace

std::unique_ptr<Resource> makeResourceForPrefix(std::string_view language) {
    for (const ResourceFactory& row : resourceFactories) {
        // Only the beginning has to match, so "de_AT" gives the German object; an empty string
        // matches no row.
        if (language.starts_with(row.prefix)) return row.make();
    }
    return nullptr;
}

icu::UnicodeString resourceText(const icu::UnicodeString& stored) {
    icu::UnicodeString text = stored.unescape();
    int32_t zero = text.indexOf(static_cast<char16_t>(0));
    if (zero >= 0) text.truncate(zero);
    return text;
}
