// Whole-disk recoveries of disks whose partition tables were wiped: FAT32, NTFS and EXT3
// partitions on cylinder boundaries, on 1 MiB boundaries and off both grids. Each disk is scanned
// through the engine module (the whole-disk scan, with and without carving), its results go to
// the real store, every file is ticked and copied out, and each partition's files are looked for
// in the one volume of the store that starts inside the partition: listed at their paths,
// copied with their bytes; carved files never copy another partition's file. Then the disk with
// five file systems made one over another gives its newest EXT3 within the default limit. A disk
// whose first MiB cannot be read (its partition table with it) gives back every partition behind
// it all the same, with bad sectors ignored or not.
#include <map>
#include <set>

#include "BuiltinFileTypes.h"
#include "EngineSettings.h"
#include "GlobalAdvanceSettingData.h"
#include "ICorrand.h"
#include "IDelvar.h"
#include "SafeName.h"
#include "TessaryTestSupport.h"

namespace {

using namespace tessarytest;

struct WIPED_CASE {
    const char* pszName;
    const char* pszImage;
    bool bCarve;
    uint64_t ullDeadHead = 0; // sectors from the disk's start that cannot be read
    int nIgnoreBadSectors = 1;
};

void PrintTo(const WIPED_CASE& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

// What one volume of the store holds: its files by path (below "Deleted Files"), and its copies
// by name and by the hash of their bytes.
struct VOLUME_FILES {
    std::set<std::vector<std::string>> Stored;
    std::multimap<std::string, std::string> ShaByName;
    std::multimap<std::string, std::string> NameBySha;
    std::multimap<std::string, std::string> CarvedBySha; // below "Raw Files": hash -> path
};

VOLUME_FILES ReadVolume(ICorrand* pStore, DWORD dwVolume, const std::map<std::string, std::vector<uint8_t>>& copies)
{
    VOLUME_FILES files;
    files.Stored = StoredFiles(pStore, dwVolume);
    for (const auto& copy : VolumeCopies(copies, dwVolume)) {
        const std::string strName = copy.first.substr(copy.first.rfind('/') + 1);
        const std::string strSha = rvdtest::Sha256Hex(copy.second);
        files.ShaByName.emplace(strName, strSha);
        files.NameBySha.emplace(strSha, strName);
        if (copy.first.find("/Raw Files/") != std::string::npos)
            files.CarvedBySha.emplace(strSha, copy.first);
    }
    return files;
}

// Whether a file of the manifest is listed at its path: below "Deleted Files" from the root, or
// one level further down, below the root named after the partition that a complete build makes.
bool ListedAt(const VOLUME_FILES& files, const std::vector<std::string>& vecNames)
{
    std::vector<std::string> vecPath = {"Deleted Files"};
    vecPath.insert(vecPath.end(), vecNames.begin(), vecNames.end());
    if (files.Stored.count(vecPath) == 1)
        return true;
    for (const auto& stored : files.Stored)
        if (stored.size() == vecPath.size() + 1 && std::equal(vecPath.begin() + 1, vecPath.end(), stored.begin() + 2))
            return true;
    return false;
}

// How the EXT reader names a deleted file that no folder names any more.
std::string InodeName(const rvdtest::ManifestEntry& entry)
{
    return "Inode_" + std::to_string(entry.nId);
}

// The start sectors and file systems of the store's volumes, for a failure message.
std::string VolumeStarts(ICorrand* pStore)
{
    std::string strStarts;
    int32_t nVolumes = 0;
    pStore->GetPartitionCount(&nVolumes);
    for (int32_t v = 0; v < nVolumes; ++v) {
        PARTITION_INFO_EX record{};
        if (pStore->GetPartitionInfo(&record, v) == 0)
            strStarts +=
                " " + std::to_string(record.ullStartSector) + " (fs " + std::to_string(record.dwFileSystem) + ")";
    }
    return strStarts;
}

class WholeDiskWipedRecovery : public CCompleteScanTest<WIPED_CASE> {};

TEST_P(WholeDiskWipedRecovery, GivesBackEveryPartitionInItsOwnVolume)
{
    const WIPED_CASE& c = GetParam();
    if (c.bCarve) {
        CGlobalAdvanceSettingData* pSettings = GetEngineSettings();
        pSettings->m_bScanRaw = 1;
        pSettings->m_vecRawTypes.clear();
        for (int32_t nType = FILE_TYPE_BUILTIN_FIRST; nType <= FILE_TYPE_BUILTIN_LAST; ++nType)
            pSettings->m_vecRawTypes.push_back(nType);
    }
    GetEngineSettings()->m_nBadSectorIgnore = c.nIgnoreBadSectors;
    const std::string strImage = rvdtest::FixturePath(c.pszImage);
    const uint64_t ullSectors = rvdtest::ReadFileBytes(strImage).size() / kSector;
    const std::string strBad = c.ullDeadHead > 0 ? "bad 0 0 " + std::to_string(c.ullDeadHead) + "\n" : "";
    ASSERT_NO_FATAL_FAILURE(ScanDiskImage(m_Table, strImage, ullSectors, nullptr, 0, strBad));

    ICorrand* pStore = ModuleStore();
    ASSERT_NE(nullptr, pStore);
    std::set<std::vector<std::string>> setAll;
    ASSERT_NO_FATAL_FAILURE(TickEveryVolume(pStore, &setAll));
    MESSAGES messages;
    const TICKED_COPY ticked = CopyTickedFiles(ModuleStoreAccess(), m_Dir.File("target"), &messages);
    EXPECT_EQ(TESSARY_OK, ticked.nResult) << messages.All();
    const std::map<std::string, std::vector<uint8_t>> copies = RegularFiles(ticked.strRun);
    // Every ticked file is written but a deleted EXT file whose inode was cleared: its name is all
    // that is left, and the copy-out says so instead of writing an empty file.
    size_t nCleared = 0;
    for (const auto& line : messages.Lines)
        nCleared += line.second.find("not written: its inode was cleared") != std::string::npos ? 1 : 0;
    EXPECT_EQ(ticked.ullTicked, copies.size() + nCleared);

    const std::vector<rvdtest::PartitionEntry> partitions = rvdtest::ReadPartitions(c.pszImage);
    ASSERT_EQ(3u, partitions.size());
    // Every file's bytes by partition, for the check of the carved files.
    std::map<std::string, int> partitionBySha;
    for (const rvdtest::PartitionEntry& p : partitions)
        for (const rvdtest::ManifestEntry& entry : rvdtest::ReadManifest(c.pszImage, p.nIndex))
            if (!entry.bDirectory)
                partitionBySha[entry.strSha256] = p.nIndex;

    for (const rvdtest::PartitionEntry& p : partitions) {
        SCOPED_TRACE(std::string(c.pszImage) + " p" + std::to_string(p.nIndex) + " " + p.strFileSystem + " at " +
                     std::to_string(p.nStart));
        const std::vector<DWORD> volumes = VolumesWithin(pStore, p.nStart, p.nCount);
        ASSERT_EQ(1u, volumes.size()) << "the partition is not one volume of the store; volumes at"
                                      << VolumeStarts(pStore);
        const VOLUME_FILES files = ReadVolume(pStore, volumes[0], copies);
        const bool bExt = p.strFileSystem.compare(0, 3, "ext") == 0;
        int nChecked = 0;
        for (const rvdtest::ManifestEntry& entry : rvdtest::ReadManifest(c.pszImage, p.nIndex)) {
            if (entry.bDirectory)
                continue;
            SCOPED_TRACE(entry.strPath);
            const std::string strName = tessary::SanitiseComponent(rvd::Utf8ToUtf16(entry.vecNames.back()));
            if (entry.bDeleted && !entry.bRecoverable) {
                // Nothing of its bytes is left (EXT3 zeroes a deleted file's pointers), but an
                // EXT file is still listed, by its name or its inode's.
                if (bExt) {
                    bool bNamed = ListedAt(files, entry.vecNames);
                    for (const auto& stored : files.Stored)
                        bNamed = bNamed || stored.back() == InodeName(entry);
                    EXPECT_TRUE(bNamed) << "the deleted file is not listed";
                    ++nChecked;
                }
                continue;
            }
            if (!entry.bDeleted) {
                EXPECT_TRUE(ListedAt(files, entry.vecNames)) << "not listed at its path";
            }
            bool bCopied = false;
            for (const std::string& strAs : {strName, InodeName(entry)})
                for (auto it = files.ShaByName.lower_bound(strAs); it != files.ShaByName.end() && it->first == strAs;
                     ++it)
                    bCopied = bCopied || it->second == entry.strSha256;
            // A deleted FAT entry without a long name lost its first character to the delete mark.
            if (!bCopied && entry.bDeleted && !bExt)
                for (auto it = files.NameBySha.lower_bound(entry.strSha256);
                     it != files.NameBySha.end() && it->first == entry.strSha256; ++it)
                    bCopied = bCopied || (it->second.size() == strName.size() && strName.size() > 1 &&
                                          it->second.compare(1, std::string::npos, strName, 1) == 0);
            std::string strOthers;
            for (auto it = files.NameBySha.lower_bound(entry.strSha256);
                 it != files.NameBySha.end() && it->first == entry.strSha256; ++it)
                strOthers += " [" + it->second + "]";
            EXPECT_TRUE(bCopied) << "no copy named " << strName
                                 << " with the bytes written; copies with them:" << strOthers;
            ++nChecked;
        }
        EXPECT_GE(nChecked, 5);
        // The carved files of this volume lie in its own free space: none is another partition's.
        for (const auto& carved : files.CarvedBySha) {
            const auto it = partitionBySha.find(carved.first);
            EXPECT_TRUE(it == partitionBySha.end() || it->second == p.nIndex)
                << carved.second << " copies a file of partition " << it->second;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WholeDiskWipedRecovery,
                         ::testing::Values(WIPED_CASE{"Cylinders", "wiped-cylinders.img", false},
                                           WIPED_CASE{"CylindersCarved", "wiped-cylinders.img", true},
                                           WIPED_CASE{"Shifted", "wiped-shifted.img", false},
                                           WIPED_CASE{"ShiftedCarved", "wiped-shifted.img", true},
                                           WIPED_CASE{"ShiftedFirstMiBDead", "wiped-shifted.img", false, 2048, 1},
                                           WIPED_CASE{"ShiftedFirstMiBDeadNotIgnored", "wiped-shifted.img", false, 2048,
                                                      0}),
                         [](const ::testing::TestParamInfo<WIPED_CASE>& info) { return info.param.pszName; });

class StaleFileSystems : public CCompleteScanTest<int> {};

// An old FAT32 over the whole disk, then NTFS, FAT16, EXT2 and EXT3 partitions made over it: with
// the default limit of four, the intact EXT3 is among the trees, with its live files.
TEST_F(StaleFileSystems, TheNewestExt3IsListedWithinTheDefaultLimit)
{
    GetEngineSettings()->m_nPartitionMaxlimit = 4;
    const std::string strImage = rvdtest::FixturePath("stale-five.img");
    const uint64_t ullSectors = rvdtest::ReadFileBytes(strImage).size() / kSector;
    ASSERT_NO_FATAL_FAILURE(ScanDiskImage(m_Table, strImage, ullSectors, nullptr, 0));
    ICorrand* pStore = ModuleStore();
    ASSERT_NE(nullptr, pStore);
    for (const rvdtest::PartitionEntry& p : rvdtest::ReadPartitions("stale-five.img")) {
        if (p.strFileSystem != "ext3")
            continue;
        const std::vector<DWORD> volumes = VolumesWithin(pStore, p.nStart, p.nCount);
        ASSERT_EQ(1u, volumes.size()) << "the EXT3 partition at " << p.nStart << " is not a volume of the store; "
                                      << "volumes at" << VolumeStarts(pStore);
        const VOLUME_FILES files = ReadVolume(pStore, volumes[0], {});
        int nChecked = 0;
        for (const rvdtest::ManifestEntry& entry : rvdtest::ReadManifest("stale-five.img", p.nIndex)) {
            if (entry.bDirectory || entry.bDeleted)
                continue;
            EXPECT_TRUE(ListedAt(files, entry.vecNames)) << entry.strPath;
            ++nChecked;
        }
        EXPECT_GT(nChecked, 40);
    }
}

} // namespace
