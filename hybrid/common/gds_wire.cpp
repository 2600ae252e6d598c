// Encoding and bounded decoding of the wire format (8-byte big-endian header, then the value).
#include "gds_wire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "byte_order.h"

void encodeGDSHeader(uint8_t* out, uint64_t length, uint16_t identifier, bool last) {
    if (length > GDS_MAX_WIRE_LENGTH) throw GDSWireError(EINVAL, "variable too long for the wire");
    store_be32(out, static_cast<uint32_t>(length) | (last ? GDS_END_MARK : 0));
    store_be16(out + 4, identifier);
    store_be16(out + 6, 0);
}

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

std::vector<uint8_t> encodeGDSDatastream(const GDSDatastream& ds, bool markLast) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < ds.size(); ++i) {
        if (!ds[i]) throw GDSWireError(EINVAL, "GDSVarPtr is NULL");
        encodeGDSVariable(out, *ds[i], markLast && i + 1 == ds.size());
    }
    return out;
}

size_t GDSDecoder::needed() const {
    if (_complete) return 0;
    if (_inData) return _current.length - _dataFill;
    return GDS_HEADER_SIZE - _headerFill;
}

void GDSDecoder::takeHeader() {
    _current = decodeGDSHeader(_header);
    _headerFill = 0;
    if (_current.length > GDS_MAX_VARIABLE_LENGTH) throw GDSWireError(EPROTO, "variable over the length limit");
    _total += GDS_HEADER_SIZE + _current.length;
    if (_total > GDS_MAX_DATASTREAM_LENGTH) throw GDSWireError(EPROTO, "datastream over the length limit");
    _variable = new GDSVariable(_current.length, _current.identifier, nullptr);
    _dataFill = 0;
    _inData = true;
    if (_current.length == 0) finishVariable();
}

void GDSDecoder::finishVariable() {
    _target.push_back(_variable);
    _variable = nullptr;
    _inData = false;
    _complete = _current.last;
}

size_t GDSDecoder::feed(const uint8_t* bytes, size_t count) {
    size_t used = 0;
    while (used < count && !_complete) {
        size_t take = std::min(needed(), count - used);
        if (_inData) {
            std::memcpy(_variable->data() + _dataFill, bytes + used, take);
            _dataFill += take;
            used += take;
            if (_dataFill == _current.length) finishVariable();
        } else {
            std::memcpy(_header + _headerFill, bytes + used, take);
            _headerFill += take;
            used += take;
            if (_headerFill == GDS_HEADER_SIZE) takeHeader();
        }
    }
    return used;
}

std::vector<GDSDatastream> decodeGDSBytes(const uint8_t* bytes, size_t count) {
    std::vector<GDSDatastream> result;
    size_t used = 0;
    while (used < count) {
        result.emplace_back();
        GDSDecoder decoder(result.back());
        used += decoder.feed(bytes + used, count - used);
        if (!decoder.complete()) throw GDSWireError(EPROTO, "bytes end inside a datastream");
    }
    return result;
}
