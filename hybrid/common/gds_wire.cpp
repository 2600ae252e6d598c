// Encoding and bounded decoding of the wire format (8-byte big-endian header, then the value).
#include "gds_wire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "byte_order.h"

void encodeGDSHeader(uint8_t* out, uint64_t length, uint16_t identifier, bool last) {
    // Checked while the length still has 64 bits, as the cast below would cut a larger one
    // unnoticed.
    if (length > GDS_MAX_WIRE_LENGTH) throw GDSWireError(EINVAL, "variable too long for the wire");
    // Length and end mark share the first word. Length 5 with identifier 7, not last, gives the
    // bytes 00 00 00 05 00 07 00 00.
    store_be32(out, static_cast<uint32_t>(length) | (last ? GDS_END_MARK : 0));
    store_be16(out + 4, identifier);
    store_be16(out + 6, 0);
}

// Reads six of the eight header bytes; the two that the encoder writes as zero are not looked at.
// Limits on the length are left to the caller.
GDSHeader decodeGDSHeader(const uint8_t* in) {
    uint32_t word = load_be32(in);
    return GDSHeader{word & ~GDS_END_MARK, load_be16(in + 4), (word & GDS_END_MARK) != 0};
}

void encodeGDSVariable(std::vector<uint8_t>& out, const GDSVariable& v, bool last) {
    uint8_t header[GDS_HEADER_SIZE];
    encodeGDSHeader(header, v.length(), v.identifier(), last);
    out.insert(out.end(), header, header + GDS_HEADER_SIZE);
    auto data = reinterpret_cast<const uint8_t*>(v.data());
    out.insert(out.end(), data, data + v.length());
}

// An empty datastream gives no bytes at all, hence no end mark either. Without markLast none of
// the variables is marked, so a decoder would go on waiting for more.
std::vector<uint8_t> encodeGDSDatastream(const GDSDatastream& ds, bool markLast) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < ds.size(); ++i) {
        if (!ds[i]) throw GDSWireError(EINVAL, "GDSVarPtr is NULL");
        encodeGDSVariable(out, *ds[i], markLast && i + 1 == ds.size());
    }
    return out;
}

bool GDSReceiveBudget::take(uint64_t bytes) {
    uint64_t held = _held.load();
    do {
        // With a limit of 1000 and 900 held, 100 more fits and 101 is refused with nothing taken.
        // When another thread changes the total first, the exchange reloads held and this test
        // runs again.
        if (held + bytes > _limit.load()) return false;
    } while (!_held.compare_exchange_weak(held, held + bytes));
    return true;
}

// Must be given only what was taken before, since the unsigned total would wrap below zero.
void GDSReceiveBudget::give(uint64_t bytes) { _held.fetch_sub(bytes); }

GDSDecoder::~GDSDecoder() {
    // Gives back all that this decoder reserved, also when decoding ended in an error.
    if (_budget) _budget->give(_held);
}

// Bytes missing from the current header or value: with 3 header bytes gathered, 5 are needed. 0
// means that the datastream is complete.
size_t GDSDecoder::needed() const {
    if (_complete) return 0;
    if (_inData) return _current.length - _dataFill;
    return GDS_HEADER_SIZE - _headerFill;
}

void GDSDecoder::reserve(uint64_t bytes) {
    if (_budget && !_budget->take(bytes)) throw GDSWireError(ENOBUFS, "receive memory of all connections spent");
    // Raised only after the budget agreed, so the destructor returns exactly what was taken.
    _held += bytes;
}

void GDSDecoder::takeHeader(const uint8_t* header) {
    _current = decodeGDSHeader(header);
    _headerFill = 0;
    if (_current.length > GDS_MAX_VARIABLE_LENGTH) throw GDSWireError(EPROTO, "variable over the length limit");
    // The announced length counts at once, so an oversized datastream is refused before its value
    // arrives or room is made for it.
    _total += GDS_HEADER_SIZE + _current.length;
    if (_total > GDS_MAX_DATASTREAM_LENGTH) throw GDSWireError(EPROTO, "datastream over the length limit");
    // Each variable has a fixed cost beside its value, so a flood of empty ones also meets a
    // limit.
    _overhead += GDS_VARIABLE_OVERHEAD;
    if (_overhead > GDS_MAX_DATASTREAM_OVERHEAD) throw GDSWireError(EPROTO, "datastream over the variable limit");
    // A short value's room is taken with its variable's: one update of the shared budget, not two.
    reserve(GDS_VARIABLE_OVERHEAD + (isShort() ? _current.length + 1 : 0));
    _buffer.reset();
    _capacity = 0;
    _dataFill = 0;
    _inData = true;
    // An empty value has no bytes to wait for: feed would see needed() as 0 and go round without
    // progress, so it is finished here.
    if (_current.length == 0) finishVariable(_short);
}

void GDSDecoder::growBuffer(size_t needed) {
    // Room for what has come and its NUL, doubling as more comes, never past the announced length.
    size_t full = static_cast<size_t>(_current.length) + 1;
    // For 1000 announced bytes of which 100 have come, this gives 101. When 50 more come it gives
    // 202, and it stops at 1001.
    size_t want = std::min(full, std::max(needed + 1, _capacity * 2));
    if (want <= _capacity) return;
    // Only the growth is reserved, and before the allocation, so an exhausted budget costs no
    // memory.
    reserve(want - _capacity);
    std::unique_ptr<char[]> grown(new char[want]);
    if (_dataFill) std::memcpy(grown.get(), _buffer.get(), _dataFill);
    _buffer = std::move(grown);
    _capacity = want;
}

// shortValue is read only for a short value; a long one hands its buffer over to the variable
// without a copy.
void GDSDecoder::finishVariable(const char* shortValue) {
    if (isShort())
        _target.push_back(Ptr<GDSVariable>(new GDSVariable(_current.length, _current.identifier, shortValue)));
    else
        _target.push_back(Ptr<GDSVariable>(new GDSVariable(_current.length, _current.identifier, std::move(_buffer))));
    _capacity = 0;
    _inData = false;
    _complete = _current.last;
}

// Returns the bytes used, which may be fewer than count: it stops at the end of a datastream and
// leaves what follows to the caller.
size_t GDSDecoder::feed(const uint8_t* bytes, size_t count) {
    size_t used = 0;
    while (used < count && !_complete) {
        // Never goes past the current header or value, so each step below deals with one piece.
        size_t take = std::min(needed(), count - used);
        const uint8_t* at = bytes + used;
        used += take;
        // A header or short value that came whole is read where it lies; pieces are gathered first.
        if (!_inData && _headerFill == 0 && take == GDS_HEADER_SIZE) {
            takeHeader(at);
        } else if (!_inData) {
            std::memcpy(_header + _headerFill, at, take);
            _headerFill += take;
            if (_headerFill == GDS_HEADER_SIZE) takeHeader(_header);
        } else if (isShort() && _dataFill == 0 && take == _current.length) {
            finishVariable(reinterpret_cast<const char*>(at));
        } else {
            // The extra byte is for the NUL that the finished variable puts after the value.
            if (!isShort() && _dataFill + take + 1 > _capacity) growBuffer(_dataFill + take);
            std::memcpy((isShort() ? _short : _buffer.get()) + _dataFill, at, take);
            _dataFill += take;
            if (_dataFill == _current.length) finishVariable(_short);
        }
    }
    return used;
}

std::vector<GDSDatastream> decodeGDSBytes(const uint8_t* bytes, size_t count) {
    std::vector<GDSDatastream> result;
    size_t used = 0;
    while (used < count) {
        result.emplace_back();
        // A new decoder for each datastream, writing straight into the last element. It is gone
        // before the next emplace_back can move the elements.
        GDSDecoder decoder(result.back());
        used += decoder.feed(bytes + used, count - used);
        // Bytes that stop before an end mark are an error, while empty input simply gives an empty
        // result.
        if (!decoder.complete()) throw GDSWireError(EPROTO, "bytes end inside a datastream");
    }
    return result;
}
