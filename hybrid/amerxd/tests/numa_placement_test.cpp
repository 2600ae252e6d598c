// NUMA placement: the node a DE identifier asks for, against what the machine has.
#include <gtest/gtest.h>

#include <cerrno>

#include "numa_placement.h"

namespace {

struct Case {
    uint32_t deid;
    bool useNuma;
    bool available;
    int maxNode;
    int result;
    int node;
};

TEST(AmerxdNuma, PlacementTable) {
    const Case cases[] = {
        {0x00010200, true, true, 1, 0, 1},   // node 1 on a two-node machine
        {0x00010100, true, true, 0, 0, 0},   // node 0 on a one-node machine
        {0x00010200, true, true, 0, -1, 1},  // node 1 on a one-node machine: refused
        {0x00010500, true, true, 1, -1, 4},  {0x00010500, true, true, 3, -1, 4},
        {0x00010400, true, true, 3, 0, 3},   {0x00000200, true, true, 1, 0, -1},  // bits 16-23 zero: no node
        {0x00010000, true, true, 1, 0, -1},                                       // bits 8-15 zero: no node
        {0x00010200, false, true, 0, 0, -1},                                      // placement switched off
        {0x00010500, true, false, -1, 0, 4},  // no libnuma: the node is used as a CPU number
        {0x00ff0100, true, true, 0, 0, 0},   {0xffffffff, true, true, 255, 0, 254},
    };
    for (const Case& c : cases) {
        int node = 99;
        errno = 0;
        int result = amerxd::placeNode(c.deid, c.useNuma, c.available, c.maxNode, node);
        EXPECT_EQ(result, c.result) << std::hex << c.deid;
        EXPECT_EQ(node, c.node) << std::hex << c.deid;
        if (result != 0) {
            EXPECT_EQ(errno, -34992);
        }
    }
}

}  // namespace
