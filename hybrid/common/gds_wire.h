// The wire encoding of variables and datastreams over byte buffers, and the bounded incremental decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "gds_variable.h"

inline constexpr size_t GDS_HEADER_SIZE = 8;
inline constexpr uint32_t GDS_END_MARK = 0x80000000u;
inline constexpr uint64_t GDS_MAX_WIRE_LENGTH = 0x7fffffffu;
// Limits on what a peer may make us allocate; no legitimate request comes near them.
inline constexpr uint64_t GDS_MAX_VARIABLE_LENGTH = 64u << 20;
inline constexpr uint64_t GDS_MAX_DATASTREAM_LENGTH = 256u << 20;

// A failure of encoding or decoding; errnum is an errno value (EINVAL, EPROTO).
class GDSWireError : public std::runtime_error {
public:
    GDSWireError(int errnum, const char* message) : std::runtime_error(message), errnum(errnum) {}
    int errnum;
};

struct GDSHeader {
    uint32_t length;
    uint16_t identifier;
    bool last;
};

// Throws GDSWireError(EINVAL) when the length does not fit in 31 bits.
void encodeGDSHeader(uint8_t* out, uint64_t length, uint16_t identifier, bool last);
GDSHeader decodeGDSHeader(const uint8_t* in);

// Appends one variable (header and data) to out.
void encodeGDSVariable(std::vector<uint8_t>& out, const GDSVariable& v, bool last);
// The datastream's bytes; with markLast its last variable carries the end mark. No variables: no bytes.
// Throws GDSWireError(EINVAL, "GDSVarPtr is NULL") for a null variable.
std::vector<uint8_t> encodeGDSDatastream(const GDSDatastream& ds, bool markLast = true);

// Decodes one datastream from bytes fed in pieces of any size, appending each completed variable to
// the target. It never consumes a byte past the end-marked variable, so a reader that asks for
// needed() bytes at a time never reads ahead of the datastream.
class GDSDecoder {
public:
    explicit GDSDecoder(GDSDatastream& target) : _target(target) {}

    // Bytes still missing from the current header or value; 0 once the datastream is complete.
    size_t needed() const;
    // Consumes bytes up to the end of the datastream; returns how many it took.
    // Throws GDSWireError(EPROTO) when the peer exceeds the length limits.
    size_t feed(const uint8_t* bytes, size_t count);
    bool complete() const { return _complete; }
    // True before the first byte of the datastream has arrived.
    bool atStart() const { return !_complete && _target.size() == _startSize && _headerFill == 0 && !_inData; }

private:
    void takeHeader();
    void finishVariable();

    GDSDatastream& _target;
    size_t _startSize = _target.size();
    uint8_t _header[GDS_HEADER_SIZE] = {};
    size_t _headerFill = 0;
    bool _inData = false;
    GDSHeader _current{};
    Ptr<GDSVariable> _variable;
    size_t _dataFill = 0;
    uint64_t _total = 0;
    bool _complete = false;
};

// All datastreams in a byte buffer; throws GDSWireError(EPROTO) when the bytes end inside one.
std::vector<GDSDatastream> decodeGDSBytes(const uint8_t* bytes, size_t count);
