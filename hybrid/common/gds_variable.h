// Typed wire variables, datastreams of them, and their one-line printed form.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string_view>
#include <vector>

#include "obj.h"

class GDSVariable : public Obj {
public:
    // Raw bytes; with null data the bytes are zero and left for the caller to fill.
    GDSVariable(uint64_t length, uint16_t identifier, const void* data);
    // Adopts a buffer of at least length + 1 bytes; its byte at `length` becomes the trailing NUL.
    GDSVariable(uint64_t length, uint16_t identifier, std::unique_ptr<char[]> data);
    // Text with its terminating NUL (length = strlen + 1); a null text gives length 0.
    GDSVariable(uint16_t identifier, const char* text);

    uint64_t length() const { return _length; }
    uint16_t identifier() const { return _identifier; }
    // The value, always followed by one NUL that the length does not count, so it reads as text
    // ("" for length 0); writable in place.
    char* data() { return _data.get(); }
    const char* data() const { return _data.get(); }
    const char* text() const { return _data.get(); }
    std::string_view bytes() const { return {_data.get(), static_cast<size_t>(_length)}; }

private:
    uint64_t _length;
    uint16_t _identifier;
    std::unique_ptr<char[]> _data;
};

class GDSDatastream : public std::vector<Ptr<GDSVariable>> {
public:
    using std::vector<Ptr<GDSVariable>>::vector;
    virtual ~GDSDatastream() = default;

    // The first variable with this identifier, or a null Ptr.
    Ptr<GDSVariable> find(unsigned identifier) const;
};

// "[" name ":" value "]", the value without one trailing NUL and then one trailing newline, control
// bytes escaped as \xNN so that a peer cannot forge log lines, environment values hidden.
std::ostream& printGDSVariable(std::ostream& out, const GDSVariable& v);

// Every variable of ds in the printed form, one after another.
std::ostream& printGDSDatastream(std::ostream& out, const GDSDatastream& ds);
