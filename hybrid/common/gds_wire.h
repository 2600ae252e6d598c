// The wire encoding of variables and datastreams over byte buffers, and the bounded incremental decoder.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "gds_variable.h"

inline constexpr size_t GDS_HEADER_SIZE = 8;
inline constexpr uint32_t GDS_END_MARK = 0x80000000u;
inline constexpr uint64_t GDS_MAX_WIRE_LENGTH = 0x7fffffffu;
// Limits on what a peer may make us allocate; no legitimate request comes near them.
inline constexpr uint64_t GDS_MAX_VARIABLE_LENGTH = 64u << 20;
inline constexpr uint64_t GDS_MAX_DATASTREAM_LENGTH = 256u << 20;
// What one variable costs in memory beside its value (record, buffer head, list slot), and how much of
// that one datastream may spend: about 170,000 variables, far beyond any request.
inline constexpr uint64_t GDS_VARIABLE_OVERHEAD = 96;
inline constexpr uint64_t GDS_MAX_DATASTREAM_OVERHEAD = 16u << 20;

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

// Memory that several decoders share, so that all the datastreams being received at once stay under one
// bound. Thread-safe; a decoder takes from it as its buffers grow and gives everything back when it goes.
class GDSReceiveBudget {
public:
    explicit GDSReceiveBudget(uint64_t limit) : _limit(limit) {}
    GDSReceiveBudget(const GDSReceiveBudget&) = delete;
    GDSReceiveBudget& operator=(const GDSReceiveBudget&) = delete;

    // False (nothing taken) when the bytes would go past the limit.
    bool take(uint64_t bytes);
    void give(uint64_t bytes);
    uint64_t held() const { return _held.load(); }
    uint64_t limit() const { return _limit.load(); }
    void setLimit(uint64_t limit) { _limit = limit; }

private:
    std::atomic<uint64_t> _limit;
    std::atomic<uint64_t> _held{0};
};

// Decodes one datastream from bytes fed in pieces of any size, appending each completed variable to
// the target. It never consumes a byte past the end-marked variable, so a reader that asks for
// needed() bytes at a time never reads ahead of the datastream. A value's buffer grows with the bytes
// that have come, never to what its header announces before they come.
class GDSDecoder {
public:
    // With a budget, the memory the datastream holds is also taken from it (GDSWireError ENOBUFS when
    // it is spent).
    explicit GDSDecoder(GDSDatastream& target, GDSReceiveBudget* budget = nullptr) : _target(target), _budget(budget) {}
    GDSDecoder(const GDSDecoder&) = delete;
    GDSDecoder& operator=(const GDSDecoder&) = delete;
    ~GDSDecoder();

    // Bytes still missing from the current header or value; 0 once the datastream is complete.
    size_t needed() const;
    // Consumes bytes up to the end of the datastream; returns how many it took.
    // Throws GDSWireError(EPROTO) when the peer exceeds the length or memory limits of a datastream.
    size_t feed(const uint8_t* bytes, size_t count);
    bool complete() const { return _complete; }
    // True before the first byte of the datastream has arrived.
    bool atStart() const { return !_complete && _target.size() == _startSize && _headerFill == 0 && !_inData; }

    // Memory the datastream holds so far: the values' buffers and the overhead of each variable.
    uint64_t held() const { return _held; }

private:
    void takeHeader(const uint8_t* header);
    // Appends the variable; a short value is read from shortValue, a longer one is the buffer.
    void finishVariable(const char* shortValue);
    void reserve(uint64_t bytes);
    void growBuffer(size_t needed);
    // Whether the current value is short enough to be kept inside its variable.
    bool isShort() const { return _current.length <= GDSVariable::kInlineLength; }

    GDSDatastream& _target;
    GDSReceiveBudget* _budget;
    uint64_t _held = 0;
    uint64_t _overhead = 0;
    size_t _startSize = _target.size();
    uint8_t _header[GDS_HEADER_SIZE] = {};
    size_t _headerFill = 0;
    bool _inData = false;
    GDSHeader _current{};
    // A short value is gathered in _short and copied into its variable; a longer one grows in _buffer
    // as it comes.
    char _short[GDSVariable::kInlineLength + 1] = {};
    std::unique_ptr<char[]> _buffer;
    size_t _capacity = 0;  // of _buffer, at most the value's length and its NUL
    size_t _dataFill = 0;
    uint64_t _total = 0;
    bool _complete = false;
};

// All datastreams in a byte buffer; throws GDSWireError(EPROTO) when the bytes end inside one.
std::vector<GDSDatastream> decodeGDSBytes(const uint8_t* bytes, size_t count);
