// Partition windows over a disk and drive-letter volumes: reads clipped to the window, reads
// beyond it refused, sector size and totals.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BasicPartitionDevice.h"
#include "DeviceTestSupport.h"
#include "DiskDevice.h"
#include "VolumeDevice.h"

using namespace devtest;

namespace {

// The window covers disk sectors 5000 to 5999, well inside the 16384 stamped units of the image,
// so every sector the window can return carries its own disk unit number.
const uint64_t kWindowStart = 5000;
const uint64_t kWindowSectors = 1000;

// ullStart and ullCount are relative to the window; nResult is the expected ReadSectors return.
struct WindowCase {
    const char* pszName;
    uint64_t ullStart;
    uint64_t ullCount;
    int nResult;
    uint64_t ullFromDisk; // sectors that come from the disk; the rest of the request is zero
};

// Prints only the case name, so failures name the case rather than dumping its bytes.
void PrintTo(const WindowCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class PartitionWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(PartitionWindow, ClipsReadsToTheWindow)
{
    const WindowCase& c = GetParam();
    CDeviceTable table;
    const std::string strImage = table.MakeImage("disk.img", 16 << 20);
    CDeviceTable::Stamp(strImage, 0, 16384);
    table.Load("disk " + strImage + "\n");
    // Bad sectors are not ignored here, yet a read clipped at the window's end still returns 1:
    // running past the window is not treated as a bad area.
    CIgnoreBadSectors ignore(0);
    CDiskDevice disk(0);
    CBasicPartitionDevice partition(&disk, kWindowStart, kWindowSectors);
    EXPECT_EQ(kWindowSectors, partition.GetTotalSectors());
    EXPECT_EQ(kWindowStart, partition.GetStartSector());

    // One spare unit past the request stays 0xCC, so a write beyond ullCount is detected.
    std::vector<uint8_t> vecBuffer((c.ullCount + 1) * kUnit, 0xCC);
    EXPECT_EQ(c.nResult, partition.ReadSectors(vecBuffer.data(), c.ullStart, c.ullCount));
    if (c.nResult == 0) {
        EXPECT_EQ(0xCC, vecBuffer[0]) << "a refused read leaves the buffer alone";
        return;
    }
    // Window sector s is disk unit 5000 + s; for "Inside", sectors 10..17 must hold units
    // 5010..5017.
    EXPECT_TRUE(HoldsUnits(vecBuffer.data(), kWindowStart + c.ullStart, c.ullFromDisk));
    // For "RunsPastTheEnd" (996, 8), sectors 996..999 come from the disk and the last 4 units of
    // the buffer are zero.
    EXPECT_TRUE(IsZero(vecBuffer.data() + c.ullFromDisk * kUnit, c.ullCount - c.ullFromDisk));
    EXPECT_EQ(0xCC, vecBuffer[c.ullCount * kUnit]) << "nothing is written past the request";
}

// "StartsFarBeyond" would overflow start + count and must be refused, and "MoreThanTheWindow" is
// refused even from sector 0; "NothingRequested" succeeds without touching the buffer.
INSTANTIATE_TEST_SUITE_P(
    PartitionWindow, PartitionWindow,
    ::testing::Values(WindowCase{"Inside", 10, 8, 1, 8}, WindowCase{"WholeWindow", 0, 1000, 1, 1000},
                      WindowCase{"LastSector", 999, 1, 1, 1}, WindowCase{"RunsPastTheEnd", 996, 8, 1, 4},
                      WindowCase{"MostPastTheEnd", 999, 1000, 1, 1}, WindowCase{"NothingRequested", 10, 0, 1, 0},
                      WindowCase{"StartsAtTheEnd", 1000, 1, 0, 0},
                      WindowCase{"StartsFarBeyond", UINT64_MAX - 4, 8, 0, 0},
                      WindowCase{"MoreThanTheWindow", 0, 1001, 0, 0}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.pszName); });

TEST(PartitionWindow, WindowPastTheDiskEnd)
{
    // A found partition whose recorded size runs past the disk: the sectors that exist are read,
    // the rest are zeros; the read reports failure unless bad sectors are ignored.
    CDeviceTable table;
    const uint64_t ullDiskUnits = 8192;
    const std::string strImage = table.MakeImage("disk.img", ullDiskUnits * kUnit);
    CDeviceTable::Stamp(strImage, 0, ullDiskUnits);
    table.Load("disk " + strImage + "\n");
    CDiskDevice disk(0);
    // The window starts 4 units before the disk end, so of an 8-unit read only 4 exist on the
    // disk.
    CBasicPartitionDevice partition(&disk, ullDiskUnits - 4, 100);
    std::vector<uint8_t> vecBuffer(8 * kUnit, 0xCC);
    for (int nIgnore : {0, 1}) {
        // Created inside the loop, so the option is restored at the end of each pass.
        CIgnoreBadSectors ignore(nIgnore);
        memset(vecBuffer.data(), 0xCC, vecBuffer.size());
        // Unlike clipping at the window end, the short disk is reported as failure unless bad
        // sectors are ignored.
        EXPECT_EQ(nIgnore, partition.ReadSectors(vecBuffer.data(), 0, 8));
        EXPECT_TRUE(HoldsUnits(vecBuffer.data(), ullDiskUnits - 4, 4));
        EXPECT_TRUE(IsZero(vecBuffer.data() + 4 * kUnit, 4));
    }
}

TEST(PartitionWindow, SectorSizeOfTheParent)
{
    CDeviceTable table;
    const std::string strImage = table.MakeImage("disk.img", 16 << 20);
    table.Load("disk " + strImage + " sector=4096\n");
    CDiskDevice disk(0);
    CBasicPartitionDevice partition(&disk, 2048, 4096);
    EXPECT_EQ(4096, partition.GetSectorSize());
    EXPECT_EQ(1, partition.Open());
    EXPECT_EQ(1, partition.Close());

    // With no parent the sector size falls back to 512 and reads fail with a zeroed buffer.
    CBasicPartitionDevice orphan(nullptr, 0, 16);
    EXPECT_EQ(512, orphan.GetSectorSize());
    std::vector<uint8_t> vecBuffer(8 * kUnit, 0xCC);
    EXPECT_EQ(0, orphan.ReadSectors(vecBuffer.data(), 0, 8));
    EXPECT_TRUE(IsZero(vecBuffer.data(), 8));
}

TEST(VolumeDevice, FloppyByLetter)
{
    CDeviceTable table;
    // 1474560 bytes is 2880 units of 512.
    const std::string strFloppy = table.MakeImage("floppy.img", 1474560);
    CDeviceTable::Stamp(strFloppy, 0, 2880);
    table.Load("floppy A " + strFloppy + "\n");
    CIgnoreBadSectors ignore(1);

    // The lower-case letter opens the same floppy as the upper-case one.
    for (char chLetter : {'A', 'a'}) {
        CVolumeDevice volume(chLetter);
        ASSERT_TRUE(volume.IsOpen()) << chLetter;
        EXPECT_EQ(2880u, volume.GetTotalSectors());
        EXPECT_EQ(2, volume.GetMediaType()); // 3.5" 1.44 MB
        EXPECT_EQ(512, volume.GetSectorSize());
        std::vector<uint8_t> vecBuffer(8 * kUnit);
        // Reads the last 8 sectors, 2872..2879, of the floppy.
        EXPECT_EQ(1, volume.ReadSectors(vecBuffer.data(), 2872, 8));
        EXPECT_TRUE(HoldsUnits(vecBuffer.data(), 2872, 8));
        // After Close the size, media type and reads all report nothing until Open succeeds again.
        EXPECT_EQ(1, volume.Close());
        EXPECT_FALSE(volume.IsOpen());
        EXPECT_EQ(0u, volume.GetTotalSectors());
        EXPECT_EQ(0, volume.GetMediaType());
        EXPECT_EQ(0, volume.ReadSectors(vecBuffer.data(), 0, 1));
        EXPECT_EQ(1, volume.Open());
    }
    // Only A is in the table, so B, a digit and the zero character do not open.
    for (char chLetter : {'B', '1', '\0'}) {
        CVolumeDevice volume(chLetter);
        EXPECT_FALSE(volume.IsOpen()) << static_cast<int>(chLetter);
        EXPECT_EQ(0, volume.GetMediaType());
    }
}

// A failed geometry still opens the volume, but with no size or media type and the 512-byte
// default sector.
TEST(VolumeDevice, GeometryFailureGivesNoSize)
{
    CDeviceTable table;
    const std::string strFloppy = table.MakeImage("floppy.img", 1474560);
    table.Load("floppy B " + strFloppy + " geometry=fail\n");
    CVolumeDevice volume('B');
    ASSERT_TRUE(volume.IsOpen());
    EXPECT_EQ(0u, volume.GetTotalSectors());
    EXPECT_EQ(0, volume.GetMediaType());
    EXPECT_EQ(512, volume.GetSectorSize());
}

} // namespace
