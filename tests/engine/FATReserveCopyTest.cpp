// FAT1 sectors the disk cannot read are taken from FAT2, sector by sector: the fixture volumes
// (made by mkfs.fat) are served through the device table with parts of FAT1 unreadable, and
// every cluster's next cluster must be what the healthy disk gives.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DeviceTestSupport.h"
#include "DiskDevice.h"
#include "FATDBR.h"
#include "FATReaderTestSupport.h"
#include "FATTable.h"
#include "FileTreeDeleter.h"
#include "TestSupport.h"
#include "fat/FATSearchedPartitionInfo.h"
#include "fat/FATTreeBuilder.h"

using namespace devtest;

namespace {

struct FAT_CASE {
    const char* pszImage;
    int nFATType;
};

uint16_t LE16(const std::vector<uint8_t>& v, size_t n)
{
    return static_cast<uint16_t>(v[n] | (v[n + 1] << 8));
}

std::vector<uint32_t> Chains(CDiskDevice& disk, int nFATType, uint64_t ullFAT1, uint32_t nSectorsPerFAT,
                             uint32_t nClusters)
{
    CDoubleFATTable* pTable = CreateDoubleFATTable(&disk, ullFAT1, nFATType, nSectorsPerFAT, true, true);
    std::vector<uint32_t> vecNext;
    for (uint32_t n = 2; n < nClusters; ++n)
        vecNext.push_back(pTable->GetNextCluster(n));
    DeleteFATTable(pTable);
    return vecNext;
}

// Where a fixture's FAT lies, read from its boot sector, and how many of its entries a test walks.
struct FAT_PLACE {
    uint64_t ullFAT1 = 0;
    uint32_t nSectorsPerFAT = 0;
    uint32_t nEntriesPerSector = 0;
    uint32_t nClusters = 0;
};

bool ReadFATPlace(const std::string& strImage, int nFATType, FAT_PLACE* pPlace)
{
    std::vector<uint8_t> boot(512);
    FILE* f = fopen(strImage.c_str(), "rb");
    if (f == nullptr)
        return false;
    const bool bRead = fread(boot.data(), 512, 1, f) == 1;
    fclose(f);
    if (!bRead)
        return false;
    pPlace->ullFAT1 = LE16(boot, 14);
    pPlace->nSectorsPerFAT =
        LE16(boot, 22) != 0 ? LE16(boot, 22) : (LE16(boot, 36) | (static_cast<uint32_t>(LE16(boot, 38)) << 16));
    pPlace->nEntriesPerSector = nFATType == FAT_TYPE_FAT32 ? 128 : 256;
    pPlace->nClusters = std::min<uint32_t>(pPlace->nSectorsPerFAT * pPlace->nEntriesPerSector, 20000);
    return true;
}

class FATReserveCopy : public ::testing::TestWithParam<FAT_CASE> {};

TEST_P(FATReserveCopy, UnreadableFAT1SectorsComeFromFAT2)
{
    const FAT_CASE& c = GetParam();
    const std::string strImage = rvdtest::FixturePath(c.pszImage);
    FAT_PLACE place;
    ASSERT_TRUE(ReadFATPlace(strImage, c.nFATType, &place)) << strImage;
    const uint64_t ullFAT1 = place.ullFAT1;
    const uint32_t nSectorsPerFAT = place.nSectorsPerFAT;
    const uint32_t nEntriesPerSector = place.nEntriesPerSector;
    const uint32_t nClusters = place.nClusters;

    CDeviceTable table;
    table.Load("disk " + strImage + "\n");
    CIgnoreBadSectors ignore(1);
    std::vector<uint32_t> vecHealthy;
    {
        CDiskDevice disk(0);
        vecHealthy = Chains(disk, c.nFATType, ullFAT1, nSectorsPerFAT, nClusters);
    }
    // Some chain must cross the failing sectors for the case to show anything.
    size_t nLinks = 0;
    for (uint32_t n = nEntriesPerSector; n < std::min<uint32_t>(nClusters, 3 * nEntriesPerSector); ++n)
        nLinks += vecHealthy[n - 2] != 0 ? 1 : 0;
    ASSERT_GT(nLinks, 0u);

    // FAT1's sectors 1 and 2 fail (its first sector, with the media byte, reads: the copy stays
    // sound and would be used as it is, with those entries free).
    table.Load("disk " + strImage + "\nbad 0 " + std::to_string(ullFAT1 + 1) + " " + std::to_string(ullFAT1 + 3) +
               "\n");
    CLogCapture log(table.File("log.txt"));
    CDiskDevice disk(0);
    EXPECT_EQ(vecHealthy, Chains(disk, c.nFATType, ullFAT1, nSectorsPerFAT, nClusters));
    EXPECT_NE(std::string::npos, log.Text().find("2 unreadable sectors taken from the copy at sector " +
                                                 std::to_string(ullFAT1 + nSectorsPerFAT)));
}

// A sector unreadable in both copies gives no entry: its clusters read as free but are told
// unknown, every other entry is what the healthy disk gives, and a copy whose first sector (with
// the media byte the copy is checked by) is unreadable in both still serves.
TEST_P(FATReserveCopy, SectorsUnreadableInBothCopiesAreUnknown)
{
    const FAT_CASE& c = GetParam();
    const std::string strImage = rvdtest::FixturePath(c.pszImage);
    FAT_PLACE place;
    ASSERT_TRUE(ReadFATPlace(strImage, c.nFATType, &place)) << strImage;
    const uint64_t ullFAT1 = place.ullFAT1;
    const uint32_t nSectorsPerFAT = place.nSectorsPerFAT;
    const uint32_t nEntriesPerSector = place.nEntriesPerSector;
    const uint32_t nClusters = place.nClusters;

    CDeviceTable table;
    table.Load("disk " + strImage + "\n");
    CIgnoreBadSectors ignore(1);
    std::vector<uint32_t> vecHealthy;
    {
        CDiskDevice disk(0);
        vecHealthy = Chains(disk, c.nFATType, ullFAT1, nSectorsPerFAT, nClusters);
    }
    for (uint32_t nSector : {1u, 0u}) {
        SCOPED_TRACE("sector " + std::to_string(nSector));
        std::string strTable = "disk " + strImage + "\n";
        for (uint64_t ullCopy : {ullFAT1, ullFAT1 + nSectorsPerFAT})
            strTable +=
                "bad 0 " + std::to_string(ullCopy + nSector) + " " + std::to_string(ullCopy + nSector + 1) + "\n";
        table.Load(strTable);
        CDiskDevice disk(0);
        CDoubleFATTable* pTable = CreateDoubleFATTable(&disk, ullFAT1, c.nFATType, nSectorsPerFAT, true, true);
        ASSERT_NE(nullptr, pTable->GetFAT1());
        EXPECT_TRUE(pTable->HasUnknownSectors());
        for (uint32_t n = 2; n < nClusters; ++n) {
            const bool bInSector = n / nEntriesPerSector == nSector;
            ASSERT_EQ(!bInSector, pTable->IsEntryKnown(n)) << n;
            ASSERT_EQ(bInSector ? 0u : vecHealthy[n - 2], pTable->GetNextCluster(n)) << n;
        }
        DeleteFATTable(pTable);
    }
}

// fat32.img with the FAT sector that holds the report draft's entries unreadable in both
// copies: the deleted files whose clusters it covers are marked unverified (or overwritten,
// where they pass a live file's clusters, as on the healthy disk), every other deleted file
// keeps the mark the healthy disk gives, and each keeps its runs.
TEST(FATUnknownEntries, OnlyTheFilesOverTheUnreadableSectorAreUnverified)
{
    const std::string strImage = rvdtest::FixturePath("fat32.img");
    const std::vector<uint8_t> image = rvdtest::ReadFileBytes(strImage);
    const fattest::FAT_LAYOUT layout = fattest::ReadLayout(image.data(), 0, 2);
    const std::vector<rvdtest::ManifestEntry> manifest = rvdtest::ReadManifest("fat32.img");
    const rvdtest::ManifestEntry* pDraft = rvdtest::FindManifestEntry(manifest, "/Documents/Deleted Report Draft.doc");
    ASSERT_NE(nullptr, pDraft);
    const uint32_t nSector = static_cast<uint32_t>(pDraft->nId) / 128;
    auto Build = [&](const std::string& strTable) {
        CDeviceTable table;
        table.Load(strTable);
        CIgnoreBadSectors ignore(1);
        CDiskDevice disk(0);
        CFATTreeBuilder builder;
        CFATSearchedPartitionInfo* pInfo = CreateFATSearchedPartitionInfo();
        pInfo->AddFlags(FAT_QUICK_SCAN_FLAGS_FAT32);
        CFileSystemNode* pRoot = builder.BuildTree(0, pInfo, &disk, 0);
        DeleteFATSearchedPartitionInfo(pInfo);
        EXPECT_NE(nullptr, pRoot);
        FAKE_TREE tree = pRoot != nullptr ? fattest::TreeOf(pRoot) : FAKE_TREE();
        DeleteFileTree(pRoot);
        return tree;
    };
    const FAKE_TREE healthy = Build("disk " + strImage + "\n");
    std::string strTable = "disk " + strImage + "\n";
    for (uint64_t ullCopy : {layout.ullFAT1, layout.ullFAT1 + layout.nSectorsPerFAT})
        strTable += "bad 0 " + std::to_string(ullCopy + nSector) + " " + std::to_string(ullCopy + nSector + 1) + "\n";
    const FAKE_TREE damaged = Build(strTable);
    const std::map<std::string, size_t> healthyPaths = fattest::TreePaths(healthy);
    const std::map<std::string, size_t> damagedPaths = fattest::TreePaths(damaged);
    int nUnverified = 0, nVouched = 0;
    for (const rvdtest::ManifestEntry& e : manifest) {
        if (!e.bDeleted || e.bDirectory || e.nSize == 0)
            continue;
        SCOPED_TRACE(e.strPath);
        const FAKE_TREE_NODE* pHealthy = fattest::FindManifestNode(healthy, healthyPaths, e.strPath);
        const FAKE_TREE_NODE* pDamaged = fattest::FindManifestNode(damaged, damagedPaths, e.strPath);
        ASSERT_TRUE(pHealthy != nullptr && pDamaged != nullptr);
        bool bCovered = false;
        for (const auto& run : pDamaged->Runs)
            for (uint64_t n = run.first + 2; n < run.first + 2 + run.second; ++n)
                bCovered = bCovered || n / 128 == nSector;
        if (!bCovered) {
            EXPECT_EQ(pHealthy->nContentMark, pDamaged->nContentMark);
            EXPECT_EQ(pHealthy->Runs, pDamaged->Runs);
            ++nVouched;
        } else if (pHealthy->nContentMark == CONTENT_MARK_NONE) {
            EXPECT_EQ(CONTENT_MARK_UNVERIFIED, pDamaged->nContentMark);
            ++nUnverified;
        } else {
            EXPECT_NE(CONTENT_MARK_NONE, pDamaged->nContentMark);
        }
    }
    EXPECT_GE(nUnverified, 1);
    EXPECT_GE(nVouched, 1);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FATReserveCopy,
                         ::testing::Values(FAT_CASE{"fat16.img", FAT_TYPE_FAT16},
                                           FAT_CASE{"fat32.img", FAT_TYPE_FAT32}),
                         [](const ::testing::TestParamInfo<FAT_CASE>& info) {
                             return std::string(info.param.pszImage).substr(0, 5);
                         });

} // namespace
