// One simulator record, copied out of the ring, and the bounded reader that decodes its fields.
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <string>

#include "byte_order.h"
#include "control_block.h"

namespace simtally {

using RecordBytes = std::array<uint8_t, kRecordSize>;

// Field reads of a record copy; every read checks that the field lies inside the record.
class RecordReader {
public:
    explicit RecordReader(const RecordBytes& bytes) : bytes_(bytes) {}

    uint8_t tag() const { return u8(0); }
    uint8_t cpu() const { return u8(1); }
    uint64_t sequence() const { return u64(8); }
    uint64_t value16() const { return u64(16); }  // cycle, timestamp or value, by kind

    // Inline: the record loop reads several fields of every record.
    uint8_t u8(size_t offset) const { return *at(offset, 1); }
    uint16_t u16(size_t offset) const { return load_be16(at(offset, 2)); }
    uint32_t u32(size_t offset) const { return load_be32(at(offset, 4)); }
    int32_t i32(size_t offset) const { return static_cast<int32_t>(u32(offset)); }
    uint64_t u64(size_t offset) const { return load_be64(at(offset, 8)); }
    float f32(size_t offset) const { return std::bit_cast<float>(u32(offset)); }
    // NUL-terminated text in [offset, end); a field without its NUL ends at `end`.
    std::string text(size_t offset, size_t end) const;

private:
    const uint8_t* at(size_t offset, [[maybe_unused]] size_t width) const {
        // Field offsets are constants of this program: one outside the record is a programming error.
        assert(offset <= bytes_.size() && width <= bytes_.size() - offset);
        return bytes_.data() + offset;
    }

    const RecordBytes& bytes_;
};

// Record kinds the reader names in its code; the dispatch table lists every kind by number.
namespace tag {
inline constexpr uint8_t kHeader = 1;
inline constexpr uint8_t kInst = 5;
inline constexpr uint8_t kConfig = 21;
inline constexpr uint8_t kCacheDFlush = 120;
inline constexpr uint8_t kAllCpus = 255;  // in the CPU field
}  // namespace tag

}  // namespace simtally
