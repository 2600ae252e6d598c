// Text values of request variables.
#include "request_values.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace amerxd {

std::string_view textView(const GDSVariable& v) {
    const char* bytes = v.data();
    if (bytes == nullptr) return {};
    return {bytes, strnlen(bytes, static_cast<size_t>(v.length()))};
}

std::string textOf(const GDSVariable& v) { return std::string(textView(v)); }

bool hasValue(const GDSVariable& v) { return static_cast<size_t>(v.length()) > 0; }

bool findText(const GDSDatastream& ds, unsigned id, std::string& out) {
    Ptr<GDSVariable> v = ds.find(id);
    if (!v) return false;
    out = textOf(*v);
    return true;
}

std::string deidText(uint32_t deid) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", deid);
    return text;
}

}  // namespace amerxd
