// Volume recognisers: every single-file-system fixture against blkid and the file system's own
// tool; what an empty, unreadable or damaged start sector gives; the label copy rules; the
// label taken from the root directory rather than the boot sector.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DeviceTestSupport.h"
#include "DiskDevice.h"
#include "DiskTable.h"
#include "PartitionTestSupport.h"
#include "ScanNotes.h"
#include "TestSupport.h"
#include "UnreadVolumeProbe.h"
#include "VolumeAnalyzeList.h"
#include "ext2/ondisk/Ext2Volume.h"
#include "fat/ondisk/FatVolumeAnalyze.h"
#include "ntfs/ondisk/NtfsVolumeAnalyze.h"

using devtest::CDeviceTable;
using parttest::CMemoryDisk;

namespace {

std::string Label(IVolume* pVolume)
{
    char szLabel[101];
    memset(szLabel, 0, sizeof(szLabel));
    pVolume->GetVolumeLabel(szLabel, 100);
    return szLabel;
}

// A copy of a fixture image in a scratch folder, to be damaged.
std::string CopyFixture(const rvdtest::CTempDir& dir, const std::string& strName)
{
    const std::string strCopy = dir.File(strName);
    parttest::Capture("cp --sparse=always " + parttest::Quote(rvdtest::FixturePath(strName)) + " " +
                      parttest::Quote(strCopy));
    return strCopy;
}

void Poke(const std::string& strPath, uint64_t ullOffset, const std::vector<uint8_t>& vecBytes)
{
    FILE* pFile = fopen(strPath.c_str(), "r+b");
    ASSERT_NE(nullptr, pFile);
    ASSERT_EQ(0, fseeko(pFile, static_cast<off_t>(ullOffset), SEEK_SET));
    ASSERT_EQ(vecBytes.size(), fwrite(vecBytes.data(), 1, vecBytes.size(), pFile));
    fclose(pFile);
}

class RecogniserFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(RecogniserFixture, MatchesTheTools)
{
    const std::string strImage = rvdtest::FixturePath(GetParam());
    CDeviceTable table;
    table.Load("disk " + strImage + "\n");
    CDiskDevice disk(0);
    ASSERT_TRUE(disk.IsOpen());
    const parttest::TOOL_VOLUME tool = parttest::ToolVolume(strImage, 0, disk.GetTotalSectors(), "");
    ASSERT_NE(7u, tool.nKind);

    CVolumeAnalyzeList list(&disk, 0);
    IVolume* pVolume = list.GetVolume();
    ASSERT_NE(nullptr, pVolume);
    EXPECT_EQ(static_cast<int>(tool.nKind), pVolume->GetFileSystemType());
    EXPECT_EQ(tool.strLabel, Label(pVolume));
    EXPECT_EQ(static_cast<int>(tool.nSectorsPerCluster), pVolume->GetSectorsPerCluster());
    EXPECT_EQ(static_cast<int>(tool.nBytesPerSector), pVolume->GetBytesPerSector());
    if (tool.nKind == 3) {
        // The boot sector counts every sector but the backup boot sector; the tool whole clusters.
        EXPECT_GE(pVolume->GetTotalSectors(), tool.ullTotalSectors);
        EXPECT_LT(pVolume->GetTotalSectors(), tool.ullTotalSectors + tool.nSectorsPerCluster);
        EXPECT_EQ(disk.GetTotalSectors() - 1, pVolume->GetTotalSectors());
    } else {
        EXPECT_EQ(tool.ullTotalSectors, pVolume->GetTotalSectors());
    }
    if (tool.nKind <= 2) {
        EXPECT_EQ(static_cast<int>(tool.nSectorsPerTrack), pVolume->GetSectorsPerTrack());
    }
    if (tool.nKind >= 4) {
        EXPECT_EQ(0, pVolume->GetSectorsPerTrack());
    }

    // The list hands back the recogniser of the family: NTFS, FAT, EXT2 in that order.
    if (tool.nKind == 3) {
        EXPECT_NE(nullptr, dynamic_cast<CNtfsVolumeAnalyze*>(pVolume));
    } else if (tool.nKind <= 2) {
        EXPECT_NE(nullptr, dynamic_cast<CFatVolumeAnalyze*>(pVolume));
    } else {
        EXPECT_NE(nullptr, dynamic_cast<CExt2Volume*>(pVolume));
    }
}

INSTANTIATE_TEST_SUITE_P(Recogniser, RecogniserFixture,
                         ::testing::Values("fat12.img", "fat16.img", "fat32.img", "ntfs.img", "ntfs-c512.img",
                                           "ntfs-c64k.img", "ntfs-c128k.img", "hostile.img", "ext2-1k-128.img",
                                           "ext2-1k-256.img", "ext2-4k-128.img", "ext2-4k-256.img", "ext3-1k-128.img",
                                           "ext3-1k-256.img", "ext3-4k-128.img", "ext3-4k-256.img"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string strName = info.param;
                             std::replace_if(
                                 strName.begin(), strName.end(),
                                 [](char ch) { return !isalnum(static_cast<unsigned char>(ch)); }, '_');
                             return strName;
                         });

// The defaults of a FAT or NTFS recogniser that found nothing.
void ExpectDefaults(IVolume* pVolume)
{
    EXPECT_EQ(7, pVolume->GetFileSystemType());
    EXPECT_EQ(0u, pVolume->GetTotalSectors());
    EXPECT_EQ(512, pVolume->GetBytesPerSector());
    EXPECT_EQ(8, pVolume->GetSectorsPerCluster());
    EXPECT_EQ(0, pVolume->GetSectorsPerTrack());
    EXPECT_EQ("", Label(pVolume));
}

TEST(Recogniser, NothingAtTheSector)
{
    CMemoryDisk disk(100000);
    CVolumeAnalyzeList list(&disk, 2048);
    IVolume* pVolume = list.GetVolume();
    // The last recogniser tried comes back, with type 7.
    ASSERT_NE(nullptr, pVolume);
    EXPECT_NE(nullptr, dynamic_cast<CExt2Volume*>(pVolume));
    EXPECT_EQ(7, pVolume->GetFileSystemType());

    CFatVolumeAnalyze fat(&disk, 2048);
    ExpectDefaults(&fat);
    CNtfsVolumeAnalyze ntfs(&disk, 2048);
    ExpectDefaults(&ntfs);
}

TEST(Recogniser, FailedReadsFindNothing)
{
    // The boot sector is good, but the sector cannot be read (or there is no device at all).
    const std::vector<uint8_t> image = rvdtest::ReadFileBytes(rvdtest::FixturePath("fat16.img"));
    for (uint64_t ullBad : {0ull, 3ull}) {
        CMemoryDisk disk(image.size() / 512);
        disk.Write(0, std::vector<uint8_t>(image.begin(), image.begin() + 64 * 1024));
        disk.MarkBad(ullBad);
        CFatVolumeAnalyze fat(&disk, 0);
        ExpectDefaults(&fat);
    }
    const std::vector<uint8_t> ntfsImage = rvdtest::ReadFileBytes(rvdtest::FixturePath("ntfs.img"));
    CMemoryDisk disk(ntfsImage.size() / 512);
    disk.Write(0, std::vector<uint8_t>(ntfsImage.begin(), ntfsImage.begin() + 512));
    disk.MarkBad(0);
    CNtfsVolumeAnalyze ntfs(&disk, 0);
    ExpectDefaults(&ntfs);

    CFatVolumeAnalyze noFat(nullptr, 0);
    ExpectDefaults(&noFat);
    CNtfsVolumeAnalyze noNtfs(nullptr, 0);
    ExpectDefaults(&noNtfs);
    CVolumeAnalyzeList list(nullptr, 0);
    ASSERT_NE(nullptr, list.GetVolume());
    EXPECT_EQ(7, list.GetVolume()->GetFileSystemType());
}

TEST(Recogniser, LabelCopyLengths)
{
    CDeviceTable table;
    table.Load("disk " + rvdtest::FixturePath("ntfs.img") + "\n");
    CDiskDevice disk(0);
    CNtfsVolumeAnalyze ntfs(&disk, 0);
    ASSERT_EQ(3, ntfs.GetFileSystemType());

    // Above 100 bytes: exactly the 100 bytes of the label buffer.
    std::vector<char> big(200, 'x');
    ntfs.GetVolumeLabel(big.data(), 200);
    EXPECT_STREQ("NTFS4K", big.data());
    EXPECT_EQ(0, big[99]);
    EXPECT_EQ('x', big[100]);
    // Below the label's length: that many bytes, and no terminator added.
    char aSmall[6];
    memset(aSmall, 'x', sizeof(aSmall));
    ntfs.GetVolumeLabel(aSmall, 3);
    EXPECT_EQ(0, memcmp(aSmall, "NTFxxx", 6));
}

TEST(Recogniser, FatLabelComesFromTheRootDirectory)
{
    // The label entry of the root directory is deleted; the boot sector still names the volume.
    rvdtest::CTempDir dir;
    const std::string strImage = CopyFixture(dir, "fat16.img");
    const std::vector<uint8_t> image = rvdtest::ReadFileBytes(strImage);
    const uint64_t ullRoot =
        (image[14] | (image[15] << 8)) + image[16] * static_cast<uint64_t>(image[22] | (image[23] << 8));
    bool bFound = false;
    for (uint64_t ullOffset = ullRoot * 512; ullOffset < ullRoot * 512 + 16384; ullOffset += 32) {
        if (image[ullOffset] != 0 && image[ullOffset] != 0xE5 && image[ullOffset + 11] == 0x08) {
            Poke(strImage, ullOffset, {0xE5});
            bFound = true;
            break;
        }
    }
    ASSERT_TRUE(bFound);
    EXPECT_EQ("FAT16VOL", parttest::BlkidValue(strImage, 0, "LABEL_FATBOOT"));

    CDeviceTable table;
    table.Load("disk " + strImage + "\n");
    CDiskDevice disk(0);
    CVolumeAnalyzeList list(&disk, 0);
    ASSERT_EQ(1, list.GetVolume()->GetFileSystemType());
    EXPECT_EQ("", Label(list.GetVolume()));
}

TEST(Recogniser, DamagedStartFindsNothing)
{
    // A zeroed boot sector (FAT12, which keeps no copy; NTFS, here with its copy in the volume's
    // last sector zeroed too) or superblock (EXT, here with its copy in group 1 zeroed too): no
    // backup serves, and nothing recognises the volume.
    struct Case {
        const char* pszImage;
        uint64_t ullOffset;
        bool bZeroLastSector;
    };
    const Case cases[] = {{"fat12.img", 0, false}, {"ntfs.img", 0, true}, {"ext3-4k-256.img", 1024, false}};
    rvdtest::CTempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszImage);
        const std::string strImage = CopyFixture(dir, c.pszImage);
        Poke(strImage, c.ullOffset, std::vector<uint8_t>(c.ullOffset == 0 ? 512 : 1024, 0));
        if (c.ullOffset != 0)
            Poke(strImage, 2048ull * 4096, std::vector<uint8_t>(1024, 0)); // groups of 2048 blocks of 4 KiB
        if (c.bZeroLastSector)
            Poke(strImage, std::filesystem::file_size(strImage) - 512, std::vector<uint8_t>(512, 0));
        CDeviceTable table;
        table.Load("disk " + strImage + "\n");
        CDiskDevice disk(0);
        CVolumeAnalyzeList list(&disk, 0);
        ASSERT_NE(nullptr, list.GetVolume());
        EXPECT_EQ(7, list.GetVolume()->GetFileSystemType());
        EXPECT_EQ("", Label(list.GetVolume()));
    }
}

TEST(Recogniser, ZeroedOrUnreadableFat32BootSectorIsReplacedByItsBackup)
{
    // The FAT32 boot sector zeroed, or its sector unreadable: the copy six sectors in names the
    // volume, as fsck.fat reads it. A zeroed copy as well leaves nothing to name it by.
    rvdtest::CTempDir dir;
    const std::string strImage = CopyFixture(dir, "fat32.img");
    for (const char* pszDamage : {"unreadable", "zeroed", "both zeroed"}) {
        SCOPED_TRACE(pszDamage);
        const std::string strDamage = pszDamage;
        CDeviceTable table;
        if (strDamage == "unreadable") {
            table.Load("disk " + strImage + "\nbad 0 0 1\n");
        } else {
            Poke(strImage, 0, std::vector<uint8_t>(512, 0));
            if (strDamage == "both zeroed")
                Poke(strImage, 6 * 512, std::vector<uint8_t>(512, 0));
            table.Load("disk " + strImage + "\n");
        }
        devtest::CIgnoreBadSectors ignore(1);
        CDiskDevice disk(0);
        CVolumeAnalyzeList list(&disk, 0);
        ASSERT_NE(nullptr, list.GetVolume());
        if (strDamage == "both zeroed") {
            EXPECT_EQ(7, list.GetVolume()->GetFileSystemType());
            continue;
        }
        EXPECT_EQ(2, list.GetVolume()->GetFileSystemType());
        EXPECT_EQ("FAT32VOL", Label(list.GetVolume()));
        EXPECT_EQ(81920u, list.GetVolume()->GetTotalSectors());
    }
}

TEST(Recogniser, ZeroedExtSuperBlockIsReplacedByItsBackup)
{
    // The primary superblock of an EXT2 volume with mke2fs's default groups zeroed, or its sectors
    // unreadable: the copy of group 1 names the volume, as e2fsck reads it.
    rvdtest::CTempDir dir;
    const std::string strImage = CopyFixture(dir, "ext2-1k-128.img");
    Poke(strImage, 1024, std::vector<uint8_t>(1024, 0));
    CDeviceTable table;
    table.Load("disk " + strImage + "\n");
    CDiskDevice disk(0);
    CVolumeAnalyzeList list(&disk, 0);
    ASSERT_NE(nullptr, list.GetVolume());
    EXPECT_EQ(4, list.GetVolume()->GetFileSystemType());
    EXPECT_EQ("ext2-1k-128", Label(list.GetVolume()));
    EXPECT_EQ(32768u, list.GetVolume()->GetTotalSectors());
}

TEST(UnreadVolumeProbe, NamesTheFileSystemsNoReaderTakesAndNothingElse)
{
    // Made by mkfs.exfat and mke2fs: named. Read by the readers (FAT of 2048- to 8192-byte
    // sectors among them), or nothing at all (an MBR): not named.
    struct Case {
        const char* pszImage;
        uint64_t ullStart;
        const char* pszName;
    };
    const Case cases[] = {{"exfat.img", 0, "exFAT"},
                          {"exfat-mbr.img", 2048, "exFAT"},
                          {"exfat-mbr.img", 0, ""},
                          {"exfat-mbr.img", 18432, ""},
                          {"ext4-bigalloc.img", 0, "EXT4 with bigalloc"},
                          {"ext2-8k-blocks.img", 0, "EXT2 with 8 KiB blocks"},
                          {"fat16.img", 0, ""},
                          {"fat32-2k-sectors.img", 0, ""},
                          {"fat12-4k-sectors.img", 0, ""},
                          {"fat32-8k-sectors.img", 0, ""},
                          {"ntfs.img", 0, ""},
                          {"ext4-default.img", 0, ""},
                          {"ext3-zero-sb.img", 0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszImage) + " at " + std::to_string(c.ullStart));
        CDeviceTable table;
        table.Load("disk " + rvdtest::FixturePath(c.pszImage) + "\n");
        CDiskDevice disk(0);
        ASSERT_TRUE(disk.IsOpen());
        EXPECT_EQ(c.pszName, NameUnreadFileSystem(&disk, c.ullStart));
    }
    // The readers refuse such a volume: none of them lists it.
    for (const char* pszImage : {"exfat.img", "ext4-bigalloc.img", "ext2-8k-blocks.img"}) {
        CDeviceTable table;
        table.Load("disk " + rvdtest::FixturePath(pszImage) + "\n");
        CDiskDevice disk(0);
        CVolumeAnalyzeList list(&disk, 0);
        ASSERT_NE(nullptr, list.GetVolume());
        EXPECT_EQ(7, list.GetVolume()->GetFileSystemType()) << pszImage;
    }
    // One field changed: a FAT16 boot sector of 4096-byte sectors giving 64 sectors a cluster
    // (256 KiB clusters), which the FAT reader does not take.
    std::vector<uint8_t> boot = rvdtest::ReadFileBytes(rvdtest::FixturePath("fat16-4k-sectors.img"));
    ASSERT_GE(boot.size(), 2048u);
    boot.resize(2048);
    EXPECT_EQ("", NameUnreadFileSystemIn(boot.data(), boot.size()));
    std::vector<uint8_t> wide = boot;
    wide[13] = 64;
    EXPECT_EQ("FAT16 with 256 KiB clusters", NameUnreadFileSystemIn(wide.data(), wide.size()));
    EXPECT_EQ("", NameUnreadFileSystemIn(boot.data(), 1024));
    // The same of 8192-byte sectors: sixteen of them a cluster is too many.
    std::vector<uint8_t> large = rvdtest::ReadFileBytes(rvdtest::FixturePath("fat16-8k-sectors.img"));
    ASSERT_GE(large.size(), 2048u);
    large.resize(2048);
    EXPECT_EQ("", NameUnreadFileSystemIn(large.data(), large.size()));
    large[13] = 16;
    EXPECT_EQ("FAT16 with 128 KiB clusters", NameUnreadFileSystemIn(large.data(), large.size()));
}

// The note on an exFAT volume names it as the user knows it: the image (or device) its disk is,
// and the label mkfs.exfat gave it; after a whole-disk scan with raw search it does not send the
// user to run that scan again.
TEST(Recogniser, UnreadExFatIsNamedByImageAndLabel)
{
    const struct {
        const char* pszImage;
        uint64_t ullStart;
        const char* pszLabel;
    } cases[] = {{"exfat.img", 0, "EXFATVOL"}, {"exfat-mbr.img", 2048, "EXFATPART"}, {"fat16.img", 0, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszImage);
        CDeviceTable table;
        table.Load("disk " + rvdtest::FixturePath(c.pszImage) + "\n");
        CDiskDevice disk(0);
        ASSERT_TRUE(disk.IsOpen());
        EXPECT_EQ(c.pszLabel, ReadExFatLabel(&disk, c.ullStart));
    }
    CDeviceTable table;
    table.Load("disk " + rvdtest::FixturePath("exfat.img") + "\n");
    const std::string strLine = FormatUnreadVolumeLine(0, 0, "exFAT", "EXFATVOL");
    EXPECT_EQ("The volume at sector 0 of disk 0 (\"" + rvdplat::GetPhysicalDrivePath(0) +
                  "\"), labelled \"EXFATVOL\", is exFAT, which Ravendo does not read: none of its files are "
                  "listed. A whole-disk scan with raw search still finds its files by their content (without "
                  "their names and folders).",
              strLine);
    EXPECT_NE(std::string::npos, rvdplat::GetPhysicalDrivePath(0).find("exfat.img"));
    const std::string strAfterRaw = FormatUnreadVolumeLine(0, 0, "exFAT", "EXFATVOL", true);
    EXPECT_EQ(std::string::npos, strAfterRaw.find("A whole-disk scan")) << strAfterRaw;
    EXPECT_NE(std::string::npos, strAfterRaw.find("listed with the other carved files")) << strAfterRaw;
    // A label entry among the root's entries, past others; none before the end entry.
    uint8_t abyDir[4 * 32] = {};
    abyDir[0] = 0x81; // allocation bitmap
    abyDir[32] = 0x83;
    abyDir[33] = 3;
    for (int i = 0; i < 3; ++i)
        abyDir[34 + 2 * i] = static_cast<uint8_t>("SD1"[i]);
    EXPECT_EQ("SD1", ExFatLabelIn(abyDir, sizeof(abyDir)));
    abyDir[32] = 0;
    EXPECT_EQ("", ExFatLabelIn(abyDir, sizeof(abyDir)));
    EXPECT_EQ("", ExFatLabelIn(abyDir, 31));
}

TEST(Recogniser, VolumeAtAStartSectorOfADisk)
{
    // Recognisers read through the disk at the partition's start: labels and sizes of the
    // partitions of the MBR fixture, as its partition list gives them.
    CDeviceTable table;
    table.Load("disk " + rvdtest::FixturePath("mbr.img") + "\n");
    CDiskDevice disk(0);
    for (const rvdtest::PartitionEntry& part : rvdtest::ReadPartitions("mbr.img")) {
        if (part.strFileSystem.empty() || part.strFileSystem == "-")
            continue;
        SCOPED_TRACE(part.strFileSystem);
        CVolumeAnalyzeList list(&disk, part.nStart);
        IVolume* pVolume = list.GetVolume();
        ASSERT_NE(nullptr, pVolume);
        EXPECT_EQ(static_cast<int>(parttest::BlkidKind(rvdtest::FixturePath("mbr.img"), part.nStart * 512)),
                  pVolume->GetFileSystemType());
        EXPECT_EQ(part.strLabel, Label(pVolume));
        EXPECT_LE(pVolume->GetTotalSectors(), part.nCount);
        EXPECT_GT(pVolume->GetTotalSectors(), part.nCount - 8);
    }
}

} // namespace
