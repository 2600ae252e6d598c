// The identifier table and its lookups (a linear scan: the table is small and lookups are for tracing).
#include "gds_ids.h"

#include "gds_variable.h"

const GDSIdRow gdsIdTable[] = {
#define GDS_ID(name, value) {value, #name},
#include "gds_ids.def"
#undef GDS_ID
};

const size_t gdsIdTableSize = sizeof gdsIdTable / sizeof gdsIdTable[0];

const char* GDSIdName(unsigned identifier) {
    for (const GDSIdRow& row : gdsIdTable)
        if (row.identifier == identifier) return row.name;
    return "Unknown GDSID";
}

const char* GDSIdName(const GDSVariable& v) { return GDSIdName(v.identifier()); }

int GDSIdByName(std::string_view name) {
    for (const GDSIdRow& row : gdsIdTable)
        if (name == row.name) return row.identifier;
    return -1;
}
