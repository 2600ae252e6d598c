// Bounds-checked decoding of a record copy.
#include "record.h"

#include <bit>
#include <cassert>
#include <cstring>

#include "byte_order.h"

namespace simtally {

const uint8_t* RecordReader::at(size_t offset, [[maybe_unused]] size_t width) const {
    // Field offsets are constants of this program: one outside the record is a programming error.
    assert(offset <= bytes_.size() && width <= bytes_.size() - offset);
    return bytes_.data() + offset;
}

uint8_t RecordReader::u8(size_t offset) const { return *at(offset, 1); }
uint16_t RecordReader::u16(size_t offset) const { return load_be16(at(offset, 2)); }
uint32_t RecordReader::u32(size_t offset) const { return load_be32(at(offset, 4)); }
uint64_t RecordReader::u64(size_t offset) const { return load_be64(at(offset, 8)); }
float RecordReader::f32(size_t offset) const { return std::bit_cast<float>(u32(offset)); }

std::string RecordReader::text(size_t offset, size_t end) const {
    assert(end >= offset);
    const uint8_t* start = at(offset, end - offset);
    const void* nul = std::memchr(start, 0, end - offset);
    size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - start) : end - offset;
    return std::string(reinterpret_cast<const char*>(start), length);
}

}  // namespace simtally
