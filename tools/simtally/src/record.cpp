// Bounds-checked decoding of a record copy.
#include "record.h"

#include <bit>
#include <cassert>
#include <cstring>

#include "byte_order.h"

namespace simtally {

std::string RecordReader::text(size_t offset, size_t end) const {
    assert(end >= offset);
    const uint8_t* start = at(offset, end - offset);
    const void* nul = std::memchr(start, 0, end - offset);
    // Without a NUL the whole field is the text: in text(16, 24), "abc" followed by a NUL gives
    // length 3, and eight letters give 8.
    size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - start) : end - offset;
    return std::string(reinterpret_cast<const char*>(start), length);
}

}  // namespace simtally
