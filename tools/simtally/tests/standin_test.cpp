// The stand-in emitter's encoding, pinned byte by byte, so the reader is tested against a
// known-good stream rather than against its own idea of the format.
#include <gtest/gtest.h>

#include "harness.h"
#include "program.h"

using namespace simtally_test;

TEST(SimtallyStandIn, ConfigRecordBytesAreBigEndianAtTheirOffsets) {
    TempDir dir;
    writeFile(dir.file("config.txt"),
              "CONFIG 0 seq=9 cpus=4 mem_size=0x40000000 clock_freq=3200000000 disk_lat=7 cpi=1.5 l1d=128 l1i=64\n");
    auto result = norda::testing::runCommand({standInPath(), "--hex", dir.file("config.txt")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::string expected = std::string("15") + "00" + "000000000000"  // tag, CPU, unused
                           + "0000000000000009"                       // sequence
                           + "0000000000000000"                       // cycle
                           + "00000004" + "00000000"                  // CPUS, unused
                           + "0000000040000000"                       // MEM_SIZE
                           + "00000000bebc2000"                       // CLOCK_FREQ 3.2 GHz
                           + "00000007"                               // DISK_LAT
                           + "3fc00000"                               // CPI 1.5f
                           + "00000080" + "00000040"                  // L1D, L1I block sizes
                           + std::string(2 * (288 - 64), '0') + "\n";
    EXPECT_EQ(result.out, expected);
}
