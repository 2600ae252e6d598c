// GDSVariable storage, datastream lookup and the printed form used by trace and error lines.
#include "gds_variable.h"

#include <cstring>

#include "gds_ids.h"
#include "log_text.h"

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

// Printed variables of one datastream beyond which the rest are only counted: with each value cut,
// a datastream of any size adds a few KiB to its log line.
constexpr size_t kPrintedDatastreamBytes = 2048;

std::string printedVariable(const GDSVariable& v) {
    std::string_view value = v.bytes();
    if (!value.empty() && value.back() == '\0') value.remove_suffix(1);
    if (!value.empty() && value.back() == '\n') value.remove_suffix(1);
    std::string out = "[";
    out += GDSIdName(v);
    out += ':';
    if (v.identifier() == MERXD_CMD_EXEC_ENV) {
        // Launched programs' environment values may be secrets: only the name reaches the log.
        out += printable(value.substr(0, value.find('=')));
        out += "=...";
    } else {
        out += printable(value);
    }
    out += ']';
    return out;
}

}  // namespace

std::ostream& printGDSVariable(std::ostream& out, const GDSVariable& v) {
    std::string printed = printedVariable(v);
    out.write(printed.data(), static_cast<std::streamsize>(printed.size()));
    return out << std::dec;
}

std::ostream& printGDSDatastream(std::ostream& out, const GDSDatastream& ds) {
    size_t written = 0, left = ds.size();
    out << std::dec;
    for (const Ptr<GDSVariable>& v : ds) {
        if (written >= kPrintedDatastreamBytes) {
            out << "[... " << left << " more variables]";
            break;
        }
        --left;
        if (!v) continue;  // a datastream being sent may hold a null by mistake; the send reports it
        std::string printed = printedVariable(*v);
        out.write(printed.data(), static_cast<std::streamsize>(printed.size()));
        written += printed.size();
    }
    return out;
}
