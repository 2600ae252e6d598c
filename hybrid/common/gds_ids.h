// Identifiers of wire variables: named constants and their names for trace and error lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#define GDS_ID(name, value) inline constexpr uint16_t name = value;
#include "gds_ids.def"
#undef GDS_ID

// A reply's first identifier is the request's with this bit set.
inline constexpr uint16_t GDS_REPLY_BIT = 0x8000;

struct GDSIdRow {
    uint16_t identifier;
    const char* name;
};

// The whole table, in lookup order.
extern const GDSIdRow gdsIdTable[];
extern const size_t gdsIdTableSize;

class GDSVariable;

// The name of the identifier's row, or "Unknown GDSID".
const char* GDSIdName(const GDSVariable& v);
const char* GDSIdName(unsigned identifier);

// The identifier with that name, or -1.
int GDSIdByName(std::string_view name);
