// The identifier table: its size, uniqueness, reply naming rule and unknown values.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "gds_ids.h"
#include "gds_variable.h"

namespace {

// Checks the identifier table by walking its rows and by looking values up in both directions,
// through GDSIdName and GDSIdByName. The walks test rules that hold across rows, such as
// uniqueness and reply naming, while fixed cases pin single values and the text for unknown ones.
TEST(HybridIds, TableHas95UniqueRows) {
    ASSERT_EQ(gdsIdTableSize, 95u);
    std::set<uint16_t> ids;
    std::set<std::string> names;
    for (size_t i = 0; i < gdsIdTableSize; ++i) {
        ids.insert(gdsIdTable[i].identifier);
        names.insert(gdsIdTable[i].name);
    }
    // Sets drop duplicates, so a repeated identifier or name would make the size less than 95.
    EXPECT_EQ(ids.size(), 95u);
    EXPECT_EQ(names.size(), 95u);
}

TEST(HybridIds, EveryCommandHasAReplyNamedRspWithBit15) {
    int commands = 0;
    for (size_t i = 0; i < gdsIdTableSize; ++i) {
        const GDSIdRow& row = gdsIdTable[i];
        // Keeps rows with bit 15 and the low byte clear: 0x1800 passes, 0x0502 and 0x9901 do not.
        // Zero would pass the mask, so it is excluded separately.
        if ((row.identifier & 0x80ff) != 0 || row.identifier == 0) continue;
        if (row.identifier == MERXD_CMD_INIT_DEBUG) continue;
        ++commands;
        unsigned reply = row.identifier | GDS_REPLY_BIT;
        EXPECT_EQ(std::string(GDSIdName(reply)), std::string(row.name) + "_RSP") << row.name;
    }
    // Without this count the test would also pass if the filter let no row through.
    EXPECT_EQ(commands, 26);
}

TEST(HybridIds, NamesAndUnknownValues) {
    struct Case {
        unsigned id;
        const char* name;
    } cases[] = {
        {0x0001, "MERXD_CMD_RSP_RETURN_CODE"},
        {0x0002, "MERXD_CMD_RSP_ERRNO"},
        {0x0101, "MERXD_CMD_INIT_DEBUG"},
        {0x9901, "MERXD_CMD_DEBUG_RSP_XML"},
        {0xFF00, "MERXD_CMD_QUIT_RSP"},
        {0x9701, "MERXD_CMD_QUERY_SUPPORTED_PROCESSES_NUM_PROCESSES"},
        {0x0000, "Unknown GDSID"},
        {0x8001, "Unknown GDSID"},
        {0xA000, "Unknown GDSID"},
        {0x8101, "Unknown GDSID"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(GDSIdName(c.id), c.name) << std::hex << c.id;
        Ptr<GDSVariable> v(new GDSVariable(static_cast<uint16_t>(c.id), "x"));
        EXPECT_STREQ(GDSIdName(*v), c.name);
    }
}

TEST(HybridIds, EveryOtherValueIsUnknown) {
    std::set<unsigned> known;
    for (size_t i = 0; i < gdsIdTableSize; ++i) known.insert(gdsIdTable[i].identifier);
    // The counter must be wider than 16 bits: a uint16_t would wrap from 0xFFFF to 0 and the loop
    // would never end.
    for (unsigned id = 0; id <= 0xFFFF; ++id) {
        if (!known.count(id)) {
            ASSERT_STREQ(GDSIdName(id), "Unknown GDSID") << id;
        }
    }
}

TEST(HybridIds, ConstantsAndNameLookupAgree) {
    EXPECT_EQ(MERXD_CMD_PING, 0x1800);
    EXPECT_EQ(MERXD_CMD_EXEC_ENV, 0x0502);
    EXPECT_EQ(GDSIdByName("MERXD_CMD_XFER_FILE"), 0x1201);
    // -1 lies outside the 16-bit range, so it cannot be mistaken for an identifier.
    EXPECT_EQ(GDSIdByName("NO_SUCH_NAME"), -1);
}

}  // namespace
