// Partition table analysis: the fixture disks against sfdisk, sgdisk and blkid; hand-built tables
// for what no tool writes (looping extended chains, GPT entries past the disk, untrusted GPT
// headers, damaged boot records); the gap rules; the type and kind tables.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BasicPartitionDevice.h"
#include "DeviceTestSupport.h"
#include "DiskDevice.h"
#include "GptPartitionType.h"
#include "MbrSector.h"
#include "PartitionTableAnalyze.h"
#include "PartitionTestSupport.h"
#include "TestSupport.h"

using devtest::CDeviceTable;
using parttest::CMemoryDisk;
using parttest::PutSlot;
using parttest::TOOL_PARTITION;

namespace {

bool IsGap(const PARTITION_ENTRY* p)
{
    return p->nPartitionType == 0 && p->ullFreeSectors == p->ullSectorCount && p->nFileSystemKind == 7;
}

// The analysis of one disk, its entries split into partitions and gaps; frees everything.
class CAnalysis {
public:
    // Runs the analysis once and sorts every returned entry into m_Parts or m_Gaps by IsGap,
    // keeping the list's order. m_Parts[i] is therefore the i-th partition the analysis listed,
    // and the tests index it that way.
    CAnalysis(IStorageDevice* pDisk, const rvdplat::DISK_GEOMETRY& geometry)
    {
        CPartitionTableAnalyze analyze;
        // The return value is kept for checking. The fixture test expects it to equal the number
        // of entries listed, gaps included. A disk handed to the dynamic-disk reader returns 0.
        m_nResult = analyze.AnalyzePartitionTable(pDisk, m_List, geometry);
        for (PARTITION_ENTRY* p : m_List)
            (IsGap(p) ? m_Gaps : m_Parts).push_back(p);
    }
    // m_Parts and m_Gaps only alias the entries of m_List. They are freed with the list here, so
    // neither vector may be used once the CAnalysis is gone.
    ~CAnalysis() { FreePartitionEntries(m_List, true); }

    int m_nResult = 0;
    CPartitionEntryList m_List;
    std::vector<PARTITION_ENTRY*> m_Parts;
    std::vector<PARTITION_ENTRY*> m_Gaps;
};

// Builds a zeroed geometry with 100 cylinders, 512-byte sectors and the given heads and sectors
// per track. Heads times sectors per track is one cylinder, the gap minimum the tests probe. With
// 255 and 63 that is 16065 sectors; with 1 and 63 it is 63.
rvdplat::DISK_GEOMETRY Geometry(uint32_t nHeads, uint32_t nSectorsPerTrack)
{
    rvdplat::DISK_GEOMETRY geometry;
    memset(&geometry, 0, sizeof(geometry));
    geometry.Cylinders = 100;
    geometry.MediaType = 12;
    geometry.TracksPerCylinder = nHeads;
    geometry.SectorsPerTrack = nSectorsPerTrack;
    geometry.BytesPerSector = 512;
    return geometry;
}

// One entry's first sector and sector count. The == operator and the printer below let EXPECT_EQ
// compare whole vectors of ranges and show them on failure.
struct RANGE {
    uint64_t ullStart;
    uint64_t ullCount;
    bool operator==(const RANGE& o) const { return ullStart == o.ullStart && ullCount == o.ullCount; }
};

std::ostream& operator<<(std::ostream& out, const RANGE& r)
{
    // Prints a range as, for example, "[2048 +6144]".
    return out << "[" << r.ullStart << " +" << r.ullCount << "]";
}

// Maps entries to ranges in the order given. Comparing against an expected vector therefore checks
// the order as well as the values.
std::vector<RANGE> Ranges(const std::vector<PARTITION_ENTRY*>& vec)
{
    std::vector<RANGE> ranges;
    for (const PARTITION_ENTRY* p : vec)
        ranges.push_back(RANGE{p->ullStartSector, p->ullSectorCount});
    return ranges;
}

// Every listed entry has a device over exactly its sectors, and the list is sorted by start.
void ExpectSoundList(const CPartitionEntryList& list, uint64_t ullDiskSectors)
{
    uint64_t ullPrevious = 0;
    for (const PARTITION_ENTRY* p : list) {
        ASSERT_NE(nullptr, p->pDevice);
        // The device must be a CBasicPartitionDevice, or the cast gives null. An ASSERT here
        // leaves only this helper, not the calling test.
        const auto* pDevice = dynamic_cast<const CBasicPartitionDevice*>(p->pDevice);
        ASSERT_NE(nullptr, pDevice);
        EXPECT_EQ(p->ullStartSector, pDevice->GetStartSector());
        EXPECT_EQ(p->ullSectorCount, p->pDevice->GetTotalSectors());
        EXPECT_GT(p->ullSectorCount, 0u);
        // The entry must end inside the disk. Together with the check above, this catches an entry
        // clamped to zero sectors or left running past the disk's last sector.
        EXPECT_LE(p->ullStartSector + p->ullSectorCount, ullDiskSectors);
        // Equal starts pass, so two entries at one start, or an entry nested in another, do not
        // fail the order check.
        EXPECT_GE(p->ullStartSector, ullPrevious);
        ullPrevious = p->ullStartSector;
    }
}

// ------------------------------------------------------------------------------------------
// Fixture disks against the reference tools
// ------------------------------------------------------------------------------------------

struct FixtureDisk {
    const char* pszImage;
    // When set, sgdisk is the reference rather than sfdisk, and no whole-disk volume is expected.
    bool bGpt;
    std::vector<RANGE> gaps; // unallocated runs of at least one cylinder (255 x 63)
};

void PrintTo(const FixtureDisk& c, std::ostream* pOut)
{
    *pOut << c.pszImage;
}

class PartitionTableFixture : public ::testing::TestWithParam<FixtureDisk> {};

// The image is opened as disk 0 and analysed, and the result is compared with what the
// command-line tools report. Partitions are matched by start order, then the kind, label, cluster
// size and sizes of each are compared, and finally the gaps.
TEST_P(PartitionTableFixture, MatchesTheTools)
{
    const FixtureDisk& c = GetParam();
    const std::string strImage = rvdtest::FixturePath(c.pszImage);
    // Holds part.img, the file ToolVolume works on for each partition measured below.
    rvdtest::CTempDir scratch;
    CDeviceTable table;
    // Makes the image the device that CDiskDevice(0) opens on the next line.
    table.Load("disk " + strImage + "\n");
    CDiskDevice disk(0);
    ASSERT_TRUE(disk.IsOpen());
    rvdplat::DISK_GEOMETRY geometry;
    ASSERT_TRUE(disk.GetGeometry(&geometry));
    const uint64_t ullDiskSectors = disk.GetTotalSectors();

    CAnalysis analysis(&disk, geometry);
    EXPECT_EQ(static_cast<int>(analysis.m_List.size()), analysis.m_nResult);
    ExpectSoundList(analysis.m_List, ullDiskSectors);

    // What the tools list: the table's partitions without the extended container, and the
    // file system that fills a disk without a table.
    std::vector<TOOL_PARTITION> expected;
    // On a disk without a GPT, a kind other than 7 at sector 0 means a volume fills the disk
    // without a table. The analysis must then list it first, sized by the tool.
    const uint32_t nWholeDiskKind = parttest::BlkidKind(strImage, 0);
    if (!c.bGpt && nWholeDiskKind != 7) {
        const parttest::TOOL_VOLUME volume = parttest::ToolVolume(strImage, 0, ullDiskSectors, "");
        expected.push_back(TOOL_PARTITION{0, volume.ullTotalSectors, "whole", 0});
    }
    for (const TOOL_PARTITION& part :
         c.bGpt ? parttest::SgdiskPartitions(strImage) : parttest::SfdiskPartitions(strImage)) {
        // sfdisk gives its type as hex text without a prefix, so the extended containers are
        // matched as "5" and "f".
        if (part.strType != "5" && part.strType != "f")
            expected.push_back(part);
    }
    // Stable, so the whole-disk entry, pushed first at start 0, stays ahead of any table partition
    // that also starts at 0.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const TOOL_PARTITION& a, const TOOL_PARTITION& b) { return a.ullStart < b.ullStart; });
    // ASSERT rather than EXPECT, so the loop below never indexes past m_Parts.
    ASSERT_EQ(expected.size(), analysis.m_Parts.size());

    for (size_t i = 0; i < expected.size(); ++i) {
        const PARTITION_ENTRY* p = analysis.m_Parts[i];
        const TOOL_PARTITION& want = expected[i];
        SCOPED_TRACE("partition at " + std::to_string(want.ullStart));
        // Measures the volume over the tool's range: its kind, label, cluster size, bytes per
        // sector and the sector count its file system records.
        const parttest::TOOL_VOLUME volume =
            parttest::ToolVolume(strImage, want.ullStart, want.ullCount, scratch.File("part.img"));
        EXPECT_EQ(want.ullStart, p->ullStartSector);
        EXPECT_EQ(volume.nKind, p->nFileSystemKind);
        EXPECT_STREQ(volume.strLabel.c_str(), p->szLabel);
        EXPECT_EQ(volume.nSectorsPerCluster, p->nSectorsPerCluster);
        if (want.strType == "whole") {
            // NTFS counts its sectors without the backup boot sector; the tool counts clusters.
            if (p->nFileSystemKind == 3) {
                // The NTFS count may exceed the tool's by less than one cluster. With a tool total
                // of 32760 and 8 sectors per cluster, any count from 32760 to 32767 passes.
                EXPECT_GE(p->ullSectorCount, volume.ullTotalSectors);
                EXPECT_LT(p->ullSectorCount, volume.ullTotalSectors + volume.nSectorsPerCluster);
            } else {
                EXPECT_EQ(volume.ullTotalSectors, p->ullSectorCount);
            }
            // A volume with no table around it has one size, used both as the partition's and the
            // file system's.
            EXPECT_EQ(p->ullSectorCount, p->ullFileSystemSectors);
            // No table entry holds a type, so the type must be the one derived from the kind.
            EXPECT_EQ(KindToPartitionType(p->nFileSystemKind), p->nPartitionType);
            EXPECT_EQ(1u, p->bPrimary);
            EXPECT_EQ(volume.nBytesPerSector, p->nBytesPerSector);
        } else if (c.bGpt) {
            EXPECT_EQ(want.ullCount, p->ullSectorCount);
            // Every partition of the GPT fixture carries sgdisk's basic data code 0700.
            EXPECT_EQ("0700", want.strType);
            EXPECT_EQ(KindToPartitionType(p->nFileSystemKind), p->nPartitionType);
            EXPECT_EQ(1u, p->bPrimary);
            EXPECT_EQ(geometry.BytesPerSector, p->nBytesPerSector);
        } else {
            EXPECT_EQ(want.ullCount, p->ullSectorCount);
            // sfdisk's hex text is parsed back to the number, for example "83" becomes 0x83.
            EXPECT_EQ(strtoul(want.strType.c_str(), nullptr, 16), p->nPartitionType);
            // sfdisk numbers logical partitions from 5. Each of these is expected to start one
            // track (SectorsPerTrack sectors) after its extended boot record; primaries have 0.
            const bool bLogical = want.nIndex >= 5;
            EXPECT_EQ(bLogical ? 0u : 1u, p->bPrimary);
            EXPECT_EQ(bLogical ? geometry.SectorsPerTrack : 0u, p->nSectorsBefore);
            EXPECT_EQ(volume.nBytesPerSector, p->nBytesPerSector);
        }
        EXPECT_EQ(0u, p->bActive);
        // The size the file system records, also for the partition that ends at the disk's end.
        if (p->nFileSystemKind != 3 && p->nFileSystemKind != 7) {
            // Kinds 3 and 7 are left out: NTFS is checked through the whole-disk rule above, and
            // an unknown kind has no recorded size.
            EXPECT_EQ(volume.ullTotalSectors, p->ullFileSystemSectors);
        }
    }
    // Gaps are compared in order. Only lost.img has one: the wiped NTFS and extended entries leave
    // four cylinders free after the FAT16.
    EXPECT_EQ(c.gaps, Ranges(analysis.m_Gaps));
    for (const PARTITION_ENTRY* pGap : analysis.m_Gaps)
        EXPECT_EQ(0u, pGap->bPrimary);
}

// 255 heads times 63 sectors, one cylinder of the geometry the fixtures report: 16065 sectors.
const uint64_t kCylinder = 255 * 63;

INSTANTIATE_TEST_SUITE_P(
    PartitionTable, PartitionTableFixture,
    ::testing::Values(FixtureDisk{"mbr.img", false, {}}, FixtureDisk{"gpt.img", true, {}},
                      // The NTFS and extended entries were wiped: their sectors are one gap after the FAT16.
                      FixtureDisk{"lost.img", false, {RANGE{2 * kCylinder, 4 * kCylinder}}},
                      FixtureDisk{"fat12.img", false, {}}, FixtureDisk{"fat16.img", false, {}},
                      FixtureDisk{"fat32.img", false, {}}, FixtureDisk{"ntfs.img", false, {}},
                      FixtureDisk{"ntfs-c512.img", false, {}}, FixtureDisk{"ntfs-c64k.img", false, {}},
                      FixtureDisk{"ntfs-c128k.img", false, {}}, FixtureDisk{"hostile.img", false, {}},
                      FixtureDisk{"ext2-1k-128.img", false, {}}, FixtureDisk{"ext2-1k-256.img", false, {}},
                      FixtureDisk{"ext2-4k-128.img", false, {}}, FixtureDisk{"ext2-4k-256.img", false, {}},
                      FixtureDisk{"ext3-1k-128.img", false, {}}, FixtureDisk{"ext3-1k-256.img", false, {}},
                      FixtureDisk{"ext3-4k-128.img", false, {}}, FixtureDisk{"ext3-4k-256.img", false, {}}),
    [](const ::testing::TestParamInfo<FixtureDisk>& info) {
        // The test name is the image name with every non-alphanumeric character replaced by '_',
        // so "ext2-1k-128.img" becomes "ext2_1k_128_img".
        std::string strName = info.param.pszImage;
        std::replace_if(
            strName.begin(), strName.end(), [](char ch) { return !isalnum(static_cast<unsigned char>(ch)); }, '_');
        return strName;
    });

// ------------------------------------------------------------------------------------------
// Hand-built tables
// ------------------------------------------------------------------------------------------

TEST(PartitionTable, DynamicDiskGivesNothing)
{
    // Type 0x42 in any slot, signature or not: the disk belongs to the dynamic-disk reader.
    CMemoryDisk mbr(100000);
    std::vector<uint8_t>& sector = mbr.Sector(0);
    PutSlot(sector, 0, 0x07, 2048, 10000);
    PutSlot(sector, 2, 0x42, 20000, 10000);
    // Clears the first byte of the boot signature at offsets 510–511, so the 0x42 slot must act
    // whether or not the signature holds.
    sector[510] = 0;
    CPartitionEntryList list;
    // The list starts with one entry. Returning 0 while its size stays 1 shows the analysis
    // neither cleared nor added to what the caller passed.
    list.push_back(new PARTITION_ENTRY);
    CPartitionTableAnalyze analyze;
    EXPECT_EQ(0, analyze.AnalyzePartitionTable(&mbr, list, Geometry(255, 63)));
    EXPECT_EQ(1u, list.size());
    FreePartitionEntries(list, true);

    // A GPT whose entries are the two LDM partitions.
    CMemoryDisk gpt(100000);
    // A protective slot of type 0xEE covering the rest of the disk, so the disk is read as GPT.
    PutSlot(gpt.Sector(0), 0, 0xEE, 1, 99999);
    // Sector 2 holds the entry array, 128 bytes per entry.
    std::vector<uint8_t>& entries = gpt.Sector(2);
    const char* aNames[] = {"LDM metadata partition", "LDM data partition"};
    for (int i = 0; i < 2; ++i) {
        // Only the name fields are filled, as the low bytes of UTF-16LE text at offset 56 of each
        // entry. Type GUIDs and LBAs stay zero.
        for (size_t c = 0; aNames[i][c] != 0; ++c)
            entries[i * 128 + 56 + 2 * c] = static_cast<uint8_t>(aNames[i][c]);
    }
    CAnalysis analysis(&gpt, Geometry(255, 63));
    // Nothing at all is listed, not even the whole-disk gap that a damaged MBR gives.
    EXPECT_EQ(0, analysis.m_nResult);
    EXPECT_TRUE(analysis.m_List.empty());
}

// Extended chains that come back on themselves end, with each logical partition listed once.
struct ChainCase {
    const char* pszName;
    // Records: {sector, slots {type, first, count}}
    std::vector<std::pair<uint64_t, std::vector<std::vector<uint32_t>>>> records;
    // Expected starts of the logical partitions, in listed order. Each is its record's sector plus
    // the slot's first sector, for example 2048 + 63 = 2111.
    std::vector<uint64_t> logicalStarts;
};

void PrintTo(const ChainCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class ExtendedChain : public ::testing::TestWithParam<ChainCase> {};

// The chain's records are written into a blank disk under a type 0x0F container, and the walk is
// checked in three ways: each listed partition is logical, the starts match in order, and the
// number of sectors read stays bounded.
TEST_P(ExtendedChain, EndsAndListsEachLogicalOnce)
{
    const ChainCase& c = GetParam();
    CMemoryDisk disk(4000000);
    // The container starts at 2048. Link slots inside the chain count from it, so a link of 4096
    // reaches the record at 6144, and a link of 0 comes back to 2048.
    PutSlot(disk.Sector(0), 0, 0x0F, 2048, 3000000);
    for (const auto& record : c.records) {
        std::vector<uint8_t>& sector = disk.Sector(record.first);
        for (size_t i = 0; i < record.second.size(); ++i)
            PutSlot(sector, static_cast<int>(i), static_cast<uint8_t>(record.second[i][0]), record.second[i][1],
                    record.second[i][2]);
    }
    CAnalysis analysis(&disk, Geometry(255, 63));
    std::vector<uint64_t> starts;
    for (const PARTITION_ENTRY* p : analysis.m_Parts) {
        EXPECT_EQ(0u, p->bPrimary);
        // One track of the 255 by 63 geometry, the distance from each record to its logical
        // partition.
        EXPECT_EQ(63u, p->nSectorsBefore);
        starts.push_back(p->ullStartSector);
    }
    EXPECT_EQ(c.logicalStarts, starts);
    // A loop that re-read its records without end would exceed this read count. A chain that ends
    // keeps far below it.
    EXPECT_LT(disk.Reads(), 20000);
    ExpectSoundList(analysis.m_List, disk.GetTotalSectors());
}

// In LinksOnlyTwoPerRecord, links at 2048 reach the records at 4096 and 6144, which link back
// again. Only the record at 6144 holds a logical partition, at 6144 + 100 = 6244. In
// UnsignedRecord the record at 6144 is never written, so it stays all zero.
INSTANTIATE_TEST_SUITE_P(
    PartitionTable, ExtendedChain,
    ::testing::Values(
        ChainCase{"Sound", {{2048, {{0x07, 63, 1000}, {0x05, 4096, 2000}}}, {6144, {{0x83, 63, 1000}}}}, {2111, 6207}},
        ChainCase{"LinksToItself", {{2048, {{0x07, 63, 1000}, {0x05, 0, 2000}}}}, {2111}},
        ChainCase{"LinksBackToTheFirstRecord",
                  {{2048, {{0x07, 63, 1000}, {0x05, 2048, 2000}}}, {4096, {{0x07, 63, 1000}, {0x05, 0, 2000}}}},
                  {2111, 4159}},
        // Records that hold only links, round and round: no logical partition ever repeats, so
        // only the records already read stop the walk.
        ChainCase{"LinksOnly", {{2048, {{0x05, 2048, 2000}}}, {4096, {{0x05, 0, 2000}}}}, {}},
        ChainCase{"LinksOnlyTwoPerRecord",
                  {{2048, {{0x05, 2048, 10}, {0x0F, 4096, 10}}},
                   {4096, {{0x05, 0, 10}, {0x05, 4096, 10}}},
                   {6144, {{0x05, 0, 10}, {0x0F, 2048, 10}, {0x07, 100, 50}}}},
                  {6244}},
        // Slots after a link are read once the linked record is done, as a recursion would.
        ChainCase{"LinkBeforeLogical",
                  {{2048, {{0x05, 4096, 2000}, {0x07, 63, 1000}}}, {6144, {{0x07, 63, 1000}}}},
                  {2111, 6207}},
        // A record without its signature ends its branch.
        ChainCase{"UnsignedRecord", {{2048, {{0x07, 63, 1000}, {0x05, 4096, 2000}}}}, {2111}}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.pszName); });

// A Linux extended partition (type 0x85) and its links hold their logical partitions as the
// other extended types do (they were listed as one partition of an unknown kind).
TEST(PartitionTable, LinuxExtendedPartitionIsWalked)
{
    CMemoryDisk disk(4000000);
    PutSlot(disk.Sector(0), 0, 0x83, 63, 1000);
    PutSlot(disk.Sector(0), 1, 0x85, 2048, 3000000);
    PutSlot(disk.Sector(2048), 0, 0x83, 63, 1000);
    PutSlot(disk.Sector(2048), 1, 0x85, 4096, 2000);
    PutSlot(disk.Sector(6144), 0, 0x83, 63, 1000);
    CAnalysis analysis(&disk, Geometry(255, 63));
    // The primary at 63, then the logical partitions at 2048 + 63 and 6144 + 63, reached through
    // the 0x85 container and its 0x85 link.
    EXPECT_EQ((std::vector<RANGE>{{63, 1000}, {2111, 1000}, {6207, 1000}}), Ranges(analysis.m_Parts));
    ExpectSoundList(analysis.m_List, disk.GetTotalSectors());
}

TEST(PartitionTable, LongChainIsBounded)
{
    // Far more records than any disk holds, each with a logical partition and a link onward.
    const uint32_t nRecords = 3000;
    // Room for 3000 records spaced 128 sectors apart after the container start.
    CMemoryDisk disk(2 * nRecords * 128 + 10000);
    PutSlot(disk.Sector(0), 0, 0x05, 2048, 2 * nRecords * 128);
    for (uint32_t i = 0; i < nRecords; ++i) {
        // Record i lies at 2048 + 128·i. It holds a logical partition 1 sector in and a link to (i
        // + 1)·128, relative to the container, which is the next record.
        std::vector<uint8_t>& sector = disk.Sector(2048 + static_cast<uint64_t>(i) * 128);
        PutSlot(sector, 0, 0x07, 1, 100);
        PutSlot(sector, 1, 0x05, (i + 1) * 128, 128);
    }
    CAnalysis analysis(&disk, Geometry(255, 63));
    // The walk stops after MAX_EXTENDED_BOOT_RECORDS records, each giving one logical partition,
    // however long the chain.
    EXPECT_EQ(MAX_EXTENDED_BOOT_RECORDS, analysis.m_Parts.size());
}

TEST(PartitionTable, GapsFollowTheMinimumAndTheFurthestEnd)
{
    // One head of 63 sectors: a cylinder is below 206 sectors, so 206 is the minimum.
    CMemoryDisk disk(30000);
    std::vector<uint8_t>& mbr = disk.Sector(0);
    // Sectors 0 to 204 are free, one short of the minimum.
    PutSlot(mbr, 0, 0x07, 205, 1000);  // 205 free sectors before it: no gap
    // The first partition ends at 1205, so 1411 − 1205 = 206 free sectors lie before this one:
    // exactly the minimum, which makes a gap.
    PutSlot(mbr, 1, 0x07, 1411, 8000); // 206 free sectors after the first: a gap
    // Ends at 1600, inside the second partition, which ends at 9411. The free space after the
    // second is measured from 9411, the furthest end, not from 1600.
    PutSlot(mbr, 2, 0x07, 1500, 100);  // nested in the second; must not pull the end back
    PutSlot(mbr, 3, 0x05, 9411, 20000);
    // The logical partition sits one track after its record: that track is no gap.
    PutSlot(disk.Sector(9411), 0, 0x07, 63, 20321); // ends 205 sectors before the disk: no gap
    CAnalysis analysis(&disk, Geometry(1, 63));
    EXPECT_EQ((std::vector<RANGE>{{1205, 206}}), Ranges(analysis.m_Gaps));
    EXPECT_EQ((std::vector<RANGE>{{205, 1000}, {1411, 8000}, {1500, 100}, {9474, 20321}}), Ranges(analysis.m_Parts));
    for (const PARTITION_ENTRY* pGap : analysis.m_Gaps)
        EXPECT_EQ(pGap->ullSectorCount, pGap->ullFreeSectors);
    ExpectSoundList(analysis.m_List, disk.GetTotalSectors());
}

TEST(PartitionTable, GapMinimumIsOneCylinder)
{
    CMemoryDisk disk(100000);
    // 16064 free sectors before the first partition, one short of the 16065-sector cylinder: no
    // gap.
    PutSlot(disk.Sector(0), 0, 0x07, 16064, 10000);
    // Exactly one cylinder after the first partition's end at 26064, so those 16065 sectors form a
    // gap.
    PutSlot(disk.Sector(0), 1, 0x07, 16064 + 10000 + 16065, 10000);
    CAnalysis analysis(&disk, Geometry(255, 63));
    const uint64_t ullSecondEnd = 16064 + 10000 + 16065 + 10000;
    // The second partition ends at 52129, so the trailing gap is 100000 − 52129 = 47871 sectors.
    EXPECT_EQ((std::vector<RANGE>{{26064, 16065}, {ullSecondEnd, 100000 - ullSecondEnd}}), Ranges(analysis.m_Gaps));
}

TEST(PartitionTable, EntriesAreClampedToTheDisk)
{
    CMemoryDisk disk(50000);
    std::vector<uint8_t>& mbr = disk.Sector(0);
    // Marked active with 0x80. It would end at 102048, so it is cut to 50000 − 2048 = 47952
    // sectors.
    PutSlot(mbr, 0, 0x83, 2048, 100000, 0x80);     // runs past the end: cut at the last sector
    PutSlot(mbr, 1, 0x07, 50000, 100);             // starts at the end: dropped
    PutSlot(mbr, 2, 0x07, 0xFFFFFFFF, 0xFFFFFFFF); // far beyond: dropped
    // A zero size runs to the end: 50000 − 40000 = 10000 sectors. It overlaps the first entry and
    // is listed anyway.
    PutSlot(mbr, 3, 0x0C, 40000, 0);               // no size: runs to the end
    CAnalysis analysis(&disk, Geometry(255, 63));
    EXPECT_EQ((std::vector<RANGE>{{2048, 47952}, {40000, 10000}}), Ranges(analysis.m_Parts));
    ASSERT_EQ(2u, analysis.m_Parts.size());
    EXPECT_EQ(1u, analysis.m_Parts[0]->bActive);
    EXPECT_EQ(0x83u, analysis.m_Parts[0]->nPartitionType);
    // The blank disk holds no file system at 2048, so the kind is 7 even though type 0x83 maps to
    // kind 4 in the type table. The kind comes from the sectors, not the type.
    EXPECT_EQ(7u, analysis.m_Parts[0]->nFileSystemKind);
    EXPECT_EQ(0u, analysis.m_Parts[0]->ullFileSystemSectors);
    ExpectSoundList(analysis.m_List, disk.GetTotalSectors());
}

TEST(PartitionTable, DamagedMbrGivesOnlyTheGap)
{
    struct Case {
        const char* pszName;
        void (*damage)(CMemoryDisk&);
    };
    const Case cases[] = {
        {"no signature", [](CMemoryDisk& d) { d.Sector(0)[511] = 0; }},
        {"boot indicator 0x01", [](CMemoryDisk& d) { d.Sector(0)[446 + 16 * 3] = 0x01; }},
        {"unreadable sector 0", [](CMemoryDisk& d) { d.MarkBad(0); }},
        {"all zero", [](CMemoryDisk& d) { d.Sector(0).assign(512, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CMemoryDisk disk(100000);
        PutSlot(disk.Sector(0), 0, 0x07, 2048, 10000);
        c.damage(disk);
        CAnalysis analysis(&disk, Geometry(255, 63));
        EXPECT_TRUE(analysis.m_Parts.empty());
        // Each kind of damage leaves the disk as one gap over all 100000 sectors.
        EXPECT_EQ((std::vector<RANGE>{{0, 100000}}), Ranges(analysis.m_Gaps));
    }
}

// Fills a GPT entry: type GUID text, first and last LBA.
void PutGptEntry(CMemoryDisk& disk, int nIndex, const char* pszGuid, uint64_t ullFirst, uint64_t ullLast)
{
    std::vector<uint8_t> entry(128, 0);
    unsigned a[11] = {0};
    // Splits the GUID text into its eleven fields. An ASSERT failure leaves only this helper.
    ASSERT_EQ(11, sscanf(pszGuid, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5],
                         &a[6], &a[7], &a[8], &a[9], &a[10]));
    // The first three GUID fields are stored little-endian; the last eight bytes go in the order
    // written.
    for (int i = 0; i < 4; ++i)
        entry[i] = static_cast<uint8_t>(a[0] >> (8 * i));
    entry[4] = static_cast<uint8_t>(a[1]);
    entry[5] = static_cast<uint8_t>(a[1] >> 8);
    entry[6] = static_cast<uint8_t>(a[2]);
    entry[7] = static_cast<uint8_t>(a[2] >> 8);
    for (int i = 0; i < 8; ++i)
        entry[8 + i] = static_cast<uint8_t>(a[3 + i]);
    for (int i = 0; i < 8; ++i) {
        // First and last LBA, little-endian, at offsets 32 and 40 of the entry.
        entry[32 + i] = static_cast<uint8_t>(ullFirst >> (8 * i));
        entry[40 + i] = static_cast<uint8_t>(ullLast >> (8 * i));
    }
    // Puts the array at LBA 2. Entry 127 lands at byte 1024 + 16256 = 17280, which is sector 33,
    // offset 384.
    const uint64_t ullOffset = 2 * 512 + static_cast<uint64_t>(nIndex) * 128;
    memcpy(disk.Sector(ullOffset / 512).data() + ullOffset % 512, entry.data(), 128);
}

const char* const kBasicData = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
const char* const kLinuxData = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";

// Entries of every sort are placed in a GPT with no header: used, unused, cut at the disk's end,
// past the disk and in the last slot. Checks which become partitions, their sizes, fields and the
// gap between them.
TEST(PartitionTable, GptEntries)
{
    CMemoryDisk disk(100000);
    PutSlot(disk.Sector(0), 0, 0xEE, 1, 99999);
    // The last LBA is inclusive: 2048 to 4095 is 2048 sectors.
    PutGptEntry(disk, 0, kBasicData, 2048, 4095);                               // last LBA counts
    PutGptEntry(disk, 1, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B", 5000, 6000);   // EFI system
    PutGptEntry(disk, 2, "E3C9E316-0B5C-4DB8-817D-F92DF00215AE", 7000, 8000);   // Microsoft reserved
    PutGptEntry(disk, 3, "01234567-89AB-CDEF-0123-456789ABCDEF", 9000, 9999);   // unknown
    PutGptEntry(disk, 4, "00000000-0000-0000-0000-000000000000", 10000, 11000); // unused slot
    // Ends past the disk, so it is cut to 100000 − 90000 = 10000 sectors.
    PutGptEntry(disk, 5, kLinuxData, 90000, 200000);                            // cut at the disk's end
    PutGptEntry(disk, 6, kBasicData, 100000, 100100);                           // starts at the end
    PutGptEntry(disk, 7, kBasicData, 1ull << 63, UINT64_MAX);                   // far beyond
    PutGptEntry(disk, 127, "6A898CC3-1DD2-11B2-99A6-080020736631", 20000,
                29999); // last slot, listed twice in the table
    CAnalysis analysis(&disk, Geometry(255, 63));
    // The EFI system, Microsoft reserved, unknown, zero and out-of-disk entries are all absent,
    // and the rest are in start order.
    EXPECT_EQ((std::vector<RANGE>{{2048, 2048}, {20000, 10000}, {90000, 10000}}), Ranges(analysis.m_Parts));
    for (const PARTITION_ENTRY* p : analysis.m_Parts) {
        // Every GPT partition carries 0xEE as its type, whatever its GUID.
        EXPECT_EQ(0xEEu, p->nPartitionType);
        EXPECT_EQ(1u, p->bPrimary);
        EXPECT_EQ(0u, p->bActive);
        EXPECT_EQ(512u, p->nBytesPerSector);
    }
    // Only 30000 to 90000 is a gap. The free runs before 2048 and from 4096 to 20000 (15904
    // sectors) are each below one 16065-sector cylinder.
    EXPECT_EQ((std::vector<RANGE>{{30000, 60000}}), Ranges(analysis.m_Gaps));
    ExpectSoundList(analysis.m_List, disk.GetTotalSectors());

    // An unreadable entry array lists no GPT partition; the disk is one gap.
    disk.MarkBad(20);
    CAnalysis unreadable(&disk, Geometry(255, 63));
    EXPECT_TRUE(unreadable.m_Parts.empty());
    EXPECT_EQ((std::vector<RANGE>{{0, 100000}}), Ranges(unreadable.m_Gaps));
}

// Writes little-endian bytes into an image file.
void Poke(const std::string& strPath, uint64_t ullOffset, const std::vector<uint8_t>& vecBytes)
{
    // Opened for update, so the image keeps its size and only the given bytes change.
    FILE* pFile = fopen(strPath.c_str(), "r+b");
    ASSERT_NE(nullptr, pFile);
    ASSERT_EQ(0, fseeko(pFile, static_cast<off_t>(ullOffset), SEEK_SET));
    ASSERT_EQ(vecBytes.size(), fwrite(vecBytes.data(), 1, vecBytes.size(), pFile));
    fclose(pFile);
}

TEST(PartitionTable, GptHeaderIsNotTrusted)
{
    // The entries are read from where every tool puts them; a header claiming an absurd entry
    // count or size, or failing its checksums, changes nothing and sizes nothing.
    CDeviceTable table;
    // 16 MiB, that is 32768 sectors.
    const std::string strImage = table.MakeImage("gpt.img", 16 << 20);
    // Inclusive sgdisk ranges give 8191 − 2048 + 1 = 6144 and 20479 − 8192 + 1 = 12288 sectors.
    parttest::Capture("sgdisk -n 1:2048:8191 -t 1:0700 -n 2:8192:20479 -t 2:8300 " + parttest::Quote(strImage));
    table.Load("disk " + strImage + "\n");
    std::vector<RANGE> intact;
    {
        CDiskDevice disk(0);
        rvdplat::DISK_GEOMETRY geometry;
        ASSERT_TRUE(disk.GetGeometry(&geometry));
        CAnalysis analysis(&disk, geometry);
        intact = Ranges(analysis.m_Parts);
    }
    EXPECT_EQ((std::vector<RANGE>{{2048, 6144}, {8192, 12288}}), intact);

    // The backup header lies in the last sector.
    const uint64_t ullBackup = (16 << 20) - 512;
    for (uint64_t ullHeader : {static_cast<uint64_t>(512), ullBackup}) {
        Poke(strImage, ullHeader + 16, {0xDE, 0xAD, 0xBE, 0xEF});                         // header checksum
        Poke(strImage, ullHeader + 72, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}); // entry array LBA
        Poke(strImage, ullHeader + 80, {0xFF, 0xFF, 0xFF, 0xFF});                         // entry count
        Poke(strImage, ullHeader + 84, {0xFF, 0xFF, 0xFF, 0xFF});                         // entry size
        Poke(strImage, ullHeader + 88, {0x01, 0x02, 0x03, 0x04});                         // entry array checksum
    }
    CDiskDevice disk(0);
    rvdplat::DISK_GEOMETRY geometry;
    ASSERT_TRUE(disk.GetGeometry(&geometry));
    CAnalysis analysis(&disk, geometry);
    // Every header field was spoiled, yet the partitions read back as before.
    EXPECT_EQ(intact, Ranges(analysis.m_Parts));
}

// A type GUID the table does not name (the Linux x86-64 root and home types here) lists its
// partition when a file system the readers know starts there, and not otherwise.
TEST(PartitionTable, GptTypeNotInTheTableIsListedWhenItHoldsAFileSystem)
{
    CDeviceTable table;
    const std::string strImage = table.MakeImage("gpt.img", 16 << 20);
    // Types 8304 and 8302 are both missing from the type table. Only the first partition is given
    // a file system.
    parttest::Capture("sgdisk -n 1:2048:22527 -t 1:8304 -n 2:22528:30719 -t 2:8302 " + parttest::Quote(strImage));
    // mkfs.fat counts 1 KiB blocks, so 10240 blocks are 20480 sectors, exactly partition 1 (22527
    // − 2048 + 1).
    parttest::Capture("mkfs.fat -F 16 --offset 2048 " + parttest::Quote(strImage) + " 10240 2>&1");
    table.Load("disk " + strImage + "\n");
    CDiskDevice disk(0);
    rvdplat::DISK_GEOMETRY geometry;
    ASSERT_TRUE(disk.GetGeometry(&geometry));
    CAnalysis analysis(&disk, geometry);
    // Partition 2 holds no known file system, so it is not listed.
    ASSERT_EQ((std::vector<RANGE>{{2048, 20480}}), Ranges(analysis.m_Parts));
    EXPECT_EQ(1u, analysis.m_Parts[0]->nFileSystemKind); // FAT16
    EXPECT_EQ(20480u, analysis.m_Parts[0]->ullFileSystemSectors);
    // The type comes from the kind found, not from the GUID.
    EXPECT_EQ(KindToPartitionType(1), analysis.m_Parts[0]->nPartitionType);
}

TEST(PartitionTable, BackupGptServesWhenThePrimaryIsGone)
{
    CDeviceTable table;
    const uint64_t ullDiskBytes = 16 << 20;
    const std::string strImage = table.MakeImage("gpt.img", ullDiskBytes);
    parttest::Capture("sgdisk -n 1:2048:8191 -t 1:0700 -n 2:8192:20479 -t 2:8300 " + parttest::Quote(strImage));
    table.Load("disk " + strImage + "\n");
    // Opens and analyses the disk again on each call, so it reads the image's bytes as they are at
    // that moment.
    auto ranges = [] {
        CDiskDevice disk(0);
        rvdplat::DISK_GEOMETRY geometry;
        EXPECT_TRUE(disk.GetGeometry(&geometry));
        CAnalysis analysis(&disk, geometry);
        return Ranges(analysis.m_Parts);
    };
    // The primary header and entry array wiped; the protective MBR stays.
    Poke(strImage, 512, std::vector<uint8_t>(33 * 512, 0));
    EXPECT_EQ((std::vector<RANGE>{{2048, 6144}, {8192, 12288}}), ranges());

    // A backup array whose checksum no longer holds is not trusted.
    Poke(strImage, ullDiskBytes - 33 * 512 + 32, {0x01});
    EXPECT_TRUE(ranges().empty());
}

TEST(PartitionTable, ZeroedBootSectorLeavesThePartitionUnknown)
{
    rvdtest::CTempDir dir;
    const std::string strImage = dir.File("mbr.img");
    parttest::Capture("cp --sparse=always " + parttest::Quote(rvdtest::FixturePath("mbr.img")) + " " +
                      parttest::Quote(strImage));
    // Both partitions' boot sectors are zeroed. Their table types must stay while the kinds fall
    // back to unknown.
    Poke(strImage, 2048 * 512, std::vector<uint8_t>(512, 0));        // FAT16 boot sector
    Poke(strImage, (53248 + 0) * 512, std::vector<uint8_t>(512, 0)); // NTFS boot sector
    CDeviceTable table;
    table.Load("disk " + strImage + "\n");
    CDiskDevice disk(0);
    rvdplat::DISK_GEOMETRY geometry;
    ASSERT_TRUE(disk.GetGeometry(&geometry));
    CAnalysis analysis(&disk, geometry);
    ASSERT_EQ(4u, analysis.m_Parts.size());
    // Expected in start order. The zeroed FAT16 and NTFS partitions are kind 7; the ext and FAT32
    // ones keep their kinds.
    const uint32_t aKinds[] = {7, 4, 7, 2};
    const uint32_t aTypes[] = {0x0E, 0x83, 0x07, 0x0C};
    for (size_t i = 0; i < 4; ++i) {
        const PARTITION_ENTRY* p = analysis.m_Parts[i];
        EXPECT_EQ(aKinds[i], p->nFileSystemKind) << i;
        EXPECT_EQ(aTypes[i], p->nPartitionType) << i;
        // An unknown kind carries no label, size or cluster size.
        if (aKinds[i] == 7) {
            EXPECT_STREQ("", p->szLabel);
            EXPECT_EQ(0u, p->ullFileSystemSectors);
            EXPECT_EQ(0u, p->nSectorsPerCluster);
        }
    }
}

TEST(PartitionTable, Fat32BootSectorUnreadableOrZeroedIsReadFromItsBackup)
{
    // The FAT32 logical partition's boot sector unreadable, then zeroed: its copy six sectors in
    // names it, so that the partition is listed as FAT32 and a quick scan of it reads its files
    // (the quick scan reads no volume that is listed as unknown), as a complete scan does.
    rvdtest::CTempDir dir;
    const std::string strImage = dir.File("mbr.img");
    parttest::Capture("cp --sparse=always " + parttest::Quote(rvdtest::FixturePath("mbr.img")) + " " +
                      parttest::Quote(strImage));
    const uint64_t ullStart = 88064;
    for (const char* pszDamage : {"unreadable", "zeroed"}) {
        SCOPED_TRACE(pszDamage);
        CDeviceTable table;
        if (std::string(pszDamage) == "zeroed") {
            Poke(strImage, ullStart * 512, std::vector<uint8_t>(512, 0));
            table.Load("disk " + strImage + "\n");
        } else {
            // Marks only the FAT32 boot sector bad on disk 0.
            table.Load("disk " + strImage + "\nbad 0 " + std::to_string(ullStart) + " " + std::to_string(ullStart + 1) +
                       "\n");
        }
        devtest::CIgnoreBadSectors ignore(1);
        CDiskDevice disk(0);
        rvdplat::DISK_GEOMETRY geometry;
        ASSERT_TRUE(disk.GetGeometry(&geometry));
        CAnalysis analysis(&disk, geometry);
        ASSERT_EQ(4u, analysis.m_Parts.size());
        // The FAT32 logical partition is last in start order.
        const PARTITION_ENTRY* p = analysis.m_Parts[3];
        EXPECT_EQ(ullStart, p->ullStartSector);
        EXPECT_EQ(2u, p->nFileSystemKind);
        EXPECT_STREQ("MBR FAT32", p->szLabel);
        // The label and the size, 81920 sectors, can only come from the backup boot sector, since
        // the primary one is unreadable or zero.
        EXPECT_EQ(81920u, p->ullFileSystemSectors);
    }
}

TEST(PartitionTable, BootSectorAndTableInOneSectorGiveBoth)
{
    rvdtest::CTempDir dir;
    const std::string strImage = dir.File("fat16.img");
    parttest::Capture("cp --sparse=always " + parttest::Quote(rvdtest::FixturePath("fat16.img")) + " " +
                      parttest::Quote(strImage));
    std::vector<uint8_t> sector = rvdtest::ReadFileBytes(strImage);
    sector.resize(512);
    // Writes a table slot into the FAT16 boot sector, so the sector holds both a volume and a
    // table.
    PutSlot(sector, 1, 0x83, 20000, 5000);
    Poke(strImage, 0, sector);
    CDeviceTable table;
    table.Load("disk " + strImage + "\n");
    CDiskDevice disk(0);
    rvdplat::DISK_GEOMETRY geometry;
    ASSERT_TRUE(disk.GetGeometry(&geometry));
    CAnalysis analysis(&disk, geometry);
    // The whole-disk FAT16 volume, 32768 sectors, comes first, then the slot's range.
    EXPECT_EQ((std::vector<RANGE>{{0, 32768}, {20000, 5000}}), Ranges(analysis.m_Parts));
    ASSERT_EQ(2u, analysis.m_Parts.size());
    EXPECT_EQ(1u, analysis.m_Parts[0]->nFileSystemKind);
    // 0x06 is the type the table gives kind 1.
    EXPECT_EQ(0x06u, analysis.m_Parts[0]->nPartitionType);
    EXPECT_STREQ("FAT16VOL", analysis.m_Parts[0]->szLabel);
    // The slot's range holds no file system.
    EXPECT_EQ(7u, analysis.m_Parts[1]->nFileSystemKind);
}

// mkfs.fat --mbr=yes writes a table into the boot sector whose one entry starts at sector 0: the
// volume itself. It is one volume, listed once; an entry of the same table elsewhere still counts.
TEST(PartitionTable, TableEntryOfTheVolumeItselfIsListedOnce)
{
    rvdtest::CTempDir dir;
    const std::string strImage = dir.File("mbr-fat32.img");
    // 40 MiB, that is 81920 sectors.
    parttest::Capture("truncate -s 40M " + parttest::Quote(strImage) +
                      " && mkfs.fat --invariant -F 32 --mbr=yes -n SELFTABLE " + parttest::Quote(strImage));
    const std::vector<uint8_t> image = rvdtest::ReadFileBytes(strImage);
    ASSERT_EQ(40u << 20, image.size());
    // Slot 0's first sector, little-endian at bytes 454 to 457 (446 + 8).
    const uint32_t nFirst = image[454] | image[455] << 8 | image[456] << 16 | static_cast<uint32_t>(image[457]) << 24;
    ASSERT_EQ(0u, nFirst) << "mkfs.fat wrote no entry from sector 0";
    // Slot 0's type byte is nonzero, so the entry is in use.
    ASSERT_NE(0u, image[446 + 4]);
    for (bool bSecondEntry : {false, true}) {
        SCOPED_TRACE(bSecondEntry ? "with a second entry" : "mkfs.fat's table");
        if (bSecondEntry) {
            // Built from the unpatched bytes kept in image, so only slot 1 differs from mkfs.fat's
            // sector.
            std::vector<uint8_t> sector(image.begin(), image.begin() + 512);
            PutSlot(sector, 1, 0x83, 70000, 5000);
            Poke(strImage, 0, sector);
        }
        CDeviceTable table;
        table.Load("disk " + strImage + "\n");
        CDiskDevice disk(0);
        rvdplat::DISK_GEOMETRY geometry;
        ASSERT_TRUE(disk.GetGeometry(&geometry));
        CAnalysis analysis(&disk, geometry);
        // The slot that points at sector 0 and the volume found there make one entry, not two.
        ASSERT_EQ(bSecondEntry ? 2u : 1u, analysis.m_Parts.size());
        EXPECT_EQ(0u, analysis.m_Parts[0]->ullStartSector);
        EXPECT_EQ(81920u, analysis.m_Parts[0]->ullSectorCount);
        EXPECT_EQ(2u, analysis.m_Parts[0]->nFileSystemKind);
        EXPECT_STREQ("SELFTABLE", analysis.m_Parts[0]->szLabel);
        if (bSecondEntry)
            EXPECT_EQ(70000u, analysis.m_Parts[1]->ullStartSector);
    }
}

// The boot code of a FAT or NTFS boot sector may run through bytes 446-509, where an MBR keeps
// its table: other formatters than the fixtures' put message texts there. Whatever those bytes
// hold, such a disk is the one file system it begins with, as the untouched image is.
TEST(PartitionTable, BootCodeWhereATableWouldLieIsNoTable)
{
    struct Case {
        const char* pszName;
        const char* pszImage;
        uint32_t nKind;
        size_t nOffset; // in the sector
        uint8_t byValue;
    };
    const Case cases[] = {
        {"NTFS, 'B' of a message under the third type byte", "ntfs.img", 3, 446 + 32 + 4, 'B'},
        {"NTFS, 0xEE under the first type byte", "ntfs-c512.img", 3, 446 + 4, 0xEE},
        {"FAT16, 'B' of a message under the first type byte", "fat16.img", 1, 446 + 4, 'B'},
        {"FAT32, 0xEE under the first type byte", "fat32.img", 2, 446 + 4, 0xEE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        rvdtest::CTempDir dir;
        const std::string strImage = dir.File("disk.img");
        parttest::Capture("cp --sparse=always " + parttest::Quote(rvdtest::FixturePath(c.pszImage)) + " " +
                          parttest::Quote(strImage));
        CDeviceTable table;
        table.Load("disk " + strImage + "\n");
        std::vector<RANGE> untouched;
        {
            CDiskDevice disk(0);
            rvdplat::DISK_GEOMETRY geometry;
            ASSERT_TRUE(disk.GetGeometry(&geometry));
            CAnalysis analysis(&disk, geometry);
            untouched = Ranges(analysis.m_Parts);
            ASSERT_EQ(1u, untouched.size());
            EXPECT_EQ(0u, untouched[0].ullStart);
        }
        // 64 bytes of message text, covering bytes 446 to 509 exactly.
        std::string strText = "\r\nA disk read error occurred\r\nBOOT loader missing\r\nPress any key";
        strText.resize(64, ' ');
        std::vector<uint8_t> vecBootCode(strText.begin(), strText.end());
        // One byte of the text is set at a type byte's place: 446 + 4 is slot 0's type, and 446 +
        // 32 + 4 is slot 2's.
        vecBootCode[c.nOffset - 446] = c.byValue;
        Poke(strImage, 446, vecBootCode);

        CDiskDevice disk(0);
        // An 0xEE or a letter where a type byte would be does not make the disk count as dynamic.
        EXPECT_EQ(0, disk.IsDynamic());
        rvdplat::DISK_GEOMETRY geometry;
        ASSERT_TRUE(disk.GetGeometry(&geometry));
        CAnalysis analysis(&disk, geometry);
        EXPECT_EQ(untouched, Ranges(analysis.m_Parts));
        // Checked only when one partition came back, so a failed range comparison above does not
        // index past the vector.
        if (analysis.m_Parts.size() == 1) {
            EXPECT_EQ(c.nKind, analysis.m_Parts[0]->nFileSystemKind);
            EXPECT_EQ(KindToPartitionType(c.nKind), analysis.m_Parts[0]->nPartitionType);
        }
    }
}

// ------------------------------------------------------------------------------------------
// Tables and names
// ------------------------------------------------------------------------------------------

TEST(PartitionTableNames, TypeAndKindTables)
{
    const std::pair<uint32_t, uint32_t> types[] = {
        {0x01, 0}, {0x11, 0}, {0x04, 1}, {0x06, 1}, {0x0E, 1}, {0x14, 1}, {0x16, 1}, {0x1E, 1}, {0x0B, 2},
        {0x0C, 2}, {0x1B, 2}, {0x07, 3}, {0x17, 3}, {0x82, 4}, {0x83, 4}, {0x85, 4}, {0x8E, 4}, {0x92, 4},
        {0x93, 4}, {0x00, 7}, {0x05, 7}, {0x0F, 7}, {0x42, 7}, {0xEE, 7}, {0x183, 7}};
    for (const auto& t : types)
        EXPECT_EQ(t.second, PartitionTypeToFileSystemKind(t.first)) << std::hex << t.first;
    // Kinds 4 and 5 both give 0x83, and kinds 6 and 7 both give 0xEE.
    const uint32_t aKindTypes[] = {0x01, 0x06, 0x0B, 0x07, 0x83, 0x83, 0xEE, 0xEE};
    for (uint32_t nKind = 0; nKind < 8; ++nKind)
        EXPECT_EQ(aKindTypes[nKind], KindToPartitionType(nKind)) << nKind;

    char szName[16];
    const char* aKindNames[] = {"FAT12", "FAT16", "FAT32", "NTFS", "EXT2", "EXT3", "UNKNOWN", "UNKNOWN"};
    for (uint32_t nKind = 0; nKind < 8; ++nKind) {
        GetFileSystemKindName(nKind, szName, sizeof(szName));
        EXPECT_STREQ(aKindNames[nKind], szName);
    }
    // A kind past the table gives "UNKNOWN".
    GetFileSystemKindName(0xFFFFFFFF, szName, sizeof(szName));
    EXPECT_STREQ("UNKNOWN", szName);
    const char* aDynamicNames[] = {"UNKNOWN", "UNKNOWN", "SIMPLE", "MIRROR", "SPANNED", "STRIPPED", "RAID5", "UNKNOWN"};
    for (uint32_t nKind = 0; nKind < 8; ++nKind) {
        GetDynamicVolumeKindName(nKind, szName, sizeof(szName));
        EXPECT_STREQ(aDynamicNames[nKind], szName);
    }
    char szShort[4];
    // A 4-byte buffer keeps three characters and the terminator, so "STRIPPED" reads back as
    // "STR".
    GetDynamicVolumeKindName(5, szShort, sizeof(szShort));
    EXPECT_STREQ("STR", szShort);
}

TEST(PartitionTableNames, GuidTextAndKnownTypes)
{
    // The EFI system type GUID in its on-disk byte order, followed by zero bytes.
    const uint8_t aEntry[128] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                 0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
    GPT_ENTRY entry;
    ASSERT_TRUE(ReadGptEntry(aEntry, sizeof(aEntry), &entry));
    // 127 bytes is one short of a full entry, so the read fails.
    EXPECT_FALSE(ReadGptEntry(aEntry, 127, &entry));
    // Read again so the checks below use a full parse, whatever the failed call left in entry.
    ASSERT_TRUE(ReadGptEntry(aEntry, sizeof(aEntry), &entry));
    char szGuid[37];
    GuidToString(entry.typeGuid, szGuid);
    EXPECT_STREQ("C12A7328-F81F-11D2-BA4B-00A0C93EC93B", szGuid);
    EXPECT_FALSE(IsKnownGptType(entry)); // EFI system: row 2

    // Every row's GUID reads back as itself; rows 1 to 4 make no partition.
    for (const GPT_PARTITION_TYPE& row : g_GptPartitionTypes) {
        unsigned a[11] = {0};
        ASSERT_EQ(11, sscanf(row.szGuid, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &a[0], &a[1], &a[2], &a[3], &a[4],
                             &a[5], &a[6], &a[7], &a[8], &a[9], &a[10]));
        GPT_ENTRY e;
        memset(&e, 0, sizeof(e));
        e.typeGuid.Data1 = a[0];
        e.typeGuid.Data2 = static_cast<uint16_t>(a[1]);
        e.typeGuid.Data3 = static_cast<uint16_t>(a[2]);
        for (int i = 0; i < 8; ++i)
            e.typeGuid.Data4[i] = static_cast<uint8_t>(a[3 + i]);
        GuidToString(e.typeGuid, szGuid);
        EXPECT_STREQ(row.szGuid, szGuid);
        // Rows with nId 1 to 4 must not be known types; every later row must be.
        EXPECT_EQ(row.nId > 4, IsKnownGptType(e)) << row.nId;
    }
    // 52 rows, with ids running from 1 to 52.
    EXPECT_EQ(52u, GPT_PARTITION_TYPE_COUNT);
    EXPECT_EQ(1, g_GptPartitionTypes[0].nId);
    EXPECT_EQ(52, g_GptPartitionTypes[51].nId);
}

TEST(PartitionTableNames, MbrSectorParser)
{
    std::vector<uint8_t> sector(512, 0);
    PutSlot(sector, 0, 0x07, 2048, 4096, 0x80);
    MBR_ENTRY aEntries[4];
    EXPECT_TRUE(ReadMbrSector(sector.data(), sector.size(), aEntries));
    EXPECT_FALSE(aEntries[0].bEmpty);
    EXPECT_EQ(0x80, aEntries[0].byBootIndicator);
    EXPECT_EQ(2048u, aEntries[0].nFirstSector);
    EXPECT_EQ(4096u, aEntries[0].nSectorCount);
    EXPECT_TRUE(aEntries[1].bEmpty);
    // A slot with only CHS bytes set is not empty.
    sector[446 + 16 + 1] = 1;
    EXPECT_TRUE(ReadMbrSector(sector.data(), sector.size(), aEntries));
    EXPECT_FALSE(aEntries[1].bEmpty);
    // A 511-byte buffer fails, and slot 0 reads back empty afterward, so the entries are reset
    // even when the call fails.
    EXPECT_FALSE(ReadMbrSector(sector.data(), 511, aEntries));
    EXPECT_TRUE(aEntries[0].bEmpty);
    EXPECT_FALSE(ReadMbrSector(nullptr, 512, aEntries));
}

TEST(PartitionTableNames, BootSectorKindAndLabelByKind)
{
    struct Case {
        const char* pszImage;
        uint32_t nKind;
    };
    const Case cases[] = {{"fat12.img", 0}, {"fat16.img", 1},       {"fat32.img", 2},
                          {"ntfs.img", 3},  {"ext2-1k-128.img", 7}, {"ext3-4k-256.img", 7}};
    for (const Case& c : cases) {
        std::vector<uint8_t> data = rvdtest::ReadFileBytes(rvdtest::FixturePath(c.pszImage));
        // Sector 0 alone names FAT and NTFS. The ext images give 7 from it.
        EXPECT_EQ(c.nKind, GetBootSectorFileSystemKind(data.data(), 512)) << c.pszImage;
        // One byte short of a sector always gives 7.
        EXPECT_EQ(7u, GetBootSectorFileSystemKind(data.data(), 511)) << c.pszImage;
    }
    EXPECT_EQ(7u, GetBootSectorFileSystemKind(nullptr, 512));

    CDeviceTable table;
    table.Load("disk " + rvdtest::FixturePath("mbr.img") + "\n");
    CDiskDevice disk(0);
    // The FAT16 and NTFS partitions of mbr.img, at 2048 and 53248, each 32768 sectors.
    CBasicPartitionDevice fat(&disk, 2048, 32768);
    CBasicPartitionDevice ntfs(&disk, 53248, 32768);
    char szLabel[100];
    EXPECT_TRUE(ReadVolumeLabelByKind(&fat, 1, szLabel, sizeof(szLabel)));
    EXPECT_STREQ("MBR FAT16", szLabel);
    EXPECT_TRUE(ReadVolumeLabelByKind(&ntfs, 3, szLabel, sizeof(szLabel)));
    EXPECT_STREQ("MBR NTFS", szLabel);
    char szSmall[4];
    // Still succeeds: the label is cut to three characters and the terminator.
    EXPECT_TRUE(ReadVolumeLabelByKind(&ntfs, 3, szSmall, sizeof(szSmall)));
    EXPECT_STREQ("MBR", szSmall);
    // Asking for a kind the volume is not gives false.
    EXPECT_FALSE(ReadVolumeLabelByKind(&fat, 3, szLabel, sizeof(szLabel)));
    EXPECT_FALSE(ReadVolumeLabelByKind(&ntfs, 2, szLabel, sizeof(szLabel)));
    EXPECT_FALSE(ReadVolumeLabelByKind(&fat, 4, szLabel, sizeof(szLabel)));
    EXPECT_FALSE(ReadVolumeLabelByKind(&fat, static_cast<uint32_t>(-1), szLabel, sizeof(szLabel)));
    EXPECT_FALSE(ReadVolumeLabelByKind(nullptr, 1, szLabel, sizeof(szLabel)));
}

} // namespace
