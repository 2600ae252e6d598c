// Big-endian loads and stores: every wire and record format of the kit is big-endian and coded
// byte by byte here, so nothing else ever depends on the host's byte order.
#pragma once

#include <cstdint>
#include <cstring>

namespace norda {

inline uint16_t load_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

inline uint32_t load_be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline uint64_t load_be64(const uint8_t* p) { return (uint64_t{load_be32(p)} << 32) | load_be32(p + 4); }

inline void store_be16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void store_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline void store_be64(uint8_t* p, uint64_t v) {
    store_be32(p, static_cast<uint32_t>(v >> 32));
    store_be32(p + 4, static_cast<uint32_t>(v));
}

// A word that is read or written atomically as a whole (shared memory): its bytes in memory
// order are big-endian, so the raw host word is decoded and encoded through its bytes.
inline uint32_t decode_be32_word(uint32_t raw) {
    uint8_t bytes[4];
    std::memcpy(bytes, &raw, sizeof raw);
    return load_be32(bytes);
}

inline uint32_t encode_be32_word(uint32_t value) {
    uint8_t bytes[4];
    store_be32(bytes, value);
    uint32_t raw;
    std::memcpy(&raw, bytes, sizeof raw);
    return raw;
}

inline uint64_t decode_be64_word(uint64_t raw) {
    uint8_t bytes[8];
    std::memcpy(bytes, &raw, sizeof raw);
    return load_be64(bytes);
}

inline uint64_t encode_be64_word(uint64_t value) {
    uint8_t bytes[8];
    store_be64(bytes, value);
    uint64_t raw;
    std::memcpy(&raw, bytes, sizeof raw);
    return raw;
}

}  // namespace norda
