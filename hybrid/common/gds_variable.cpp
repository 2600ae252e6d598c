// GDSVariable storage, datastream lookup and the printed form used by trace and error lines.
#include "gds_variable.h"

#include <cstring>

#include "gds_ids.h"

GDSVariable::GDSVariable(uint64_t length, uint16_t identifier, const void* data)
    : _identifier(identifier), _length(length) {
    if (data && length)
        copy(data);
    else
        allocate();
}

GDSVariable::GDSVariable(uint64_t length, uint16_t identifier, std::unique_ptr<char[]> data)
    : _identifier(identifier), _length(length), _data(data.release()) {
    _data[length] = '\0';
}

GDSVariable::GDSVariable(uint16_t identifier, const char* text)
    : _identifier(identifier), _length(text ? std::strlen(text) + 1 : 0) {
    if (text)
        copy(text);
    else
        allocate();
}

GDSVariable::~GDSVariable() {
    if (_data != _inline) delete[] _data;
}

void GDSVariable::place() { _data = _length <= kInlineLength ? _inline : new char[_length + 1]; }

void GDSVariable::allocate() {
    place();
    std::memset(_data, 0, _length + 1);
}

void GDSVariable::copy(const void* bytes) {
    // Every byte but the NUL is written at once: nothing to zero first.
    place();
    std::memcpy(_data, bytes, _length);
    _data[_length] = '\0';
}

Ptr<GDSVariable> GDSDatastream::find(unsigned identifier) const {
    for (const Ptr<GDSVariable>& v : *this)
        if (v->identifier() == identifier) return v;
    return Ptr<GDSVariable>();
}

namespace {

void printEscaped(std::ostream& out, std::string_view value) {
    static const char hex[] = "0123456789abcdef";
    for (char c : value) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f) {
            const char escaped[] = {'\\', 'x', hex[b >> 4], hex[b & 15]};
            out.write(escaped, sizeof escaped);
        } else {
            out.put(c);
        }
    }
}

}  // namespace

std::ostream& printGDSVariable(std::ostream& out, const GDSVariable& v) {
    std::string_view value(v.data(), static_cast<size_t>(v.length() & 0x7fffffff));
    if (!value.empty() && value.back() == '\0') value.remove_suffix(1);
    if (!value.empty() && value.back() == '\n') value.remove_suffix(1);
    out << '[' << GDSIdName(v) << ':';
    if (v.identifier() == MERXD_CMD_EXEC_ENV) {
        // Launched programs' environment values may be secrets: only the name reaches the log.
        printEscaped(out, value.substr(0, value.find('=')));
        out << "=...";
    } else {
        printEscaped(out, value);
    }
    out << ']' << std::dec;
    return out;
}

std::ostream& printGDSDatastream(std::ostream& out, const GDSDatastream& ds) {
    for (const Ptr<GDSVariable>& v : ds)
        if (v)  // a datastream being sent may hold a null by mistake; the send reports it
            printGDSVariable(out, *v);
    return out;
}
