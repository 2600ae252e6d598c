// Cutting one fuzz input into the parts a target needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz {

class InputParts {
public:
    InputParts(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

    // One byte (0 when none is left).
    uint8_t byte() {
        if (rest_.empty()) return 0;
        uint8_t b = static_cast<uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return b;
    }
    // A part whose length comes first as two big-endian bytes, cut short at the input's end.
    std::string_view counted() {
        size_t length = static_cast<size_t>(byte()) << 8;
        length |= byte();
        std::string_view part = rest_.substr(0, length);
        rest_.remove_prefix(part.size());
        return part;
    }
    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

}  // namespace fuzz
