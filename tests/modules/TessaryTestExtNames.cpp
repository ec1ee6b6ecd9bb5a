// EXT volumes scanned through the engine module into the real store, every file ticked and copied
// out. Files with several names (hard links), by the quick and by the complete scan: each name is
// written, with the file's bytes and no warning (ext2-links.img was made by mke2fs -d from a
// folder of hard links; on ext2-links-killed.img the inode of "e/killed 1.bin" and
// "f/killed 2.bin" was freed with both names left in their folders). Files kept in their inodes
// whose attribute entry is damaged, and an attribute kept in an inode of its own (ext4-attrs.img).
// Files whose size fields say more than their maps can reach (ext2-sizes.img, ext4-sizes.img).
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "EngineSettings.h"
#include "GlobalAdvanceSettingData.h"
#include "ICorrand.h"
#include "IDelvar.h"
#include "SafeName.h"
#include "TessaryTestSupport.h"

namespace {

using namespace tessarytest;

struct NAMES_CASE {
    const char* pszName;
    const char* pszImage;
    int32_t nMode; // SCAN_MODE_QUICK or SCAN_MODE_COMPLETE
};

void PrintTo(const NAMES_CASE& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class ExtNames : public CCompleteScanTest<NAMES_CASE> {};

// The image as the one volume of a disk, scanned in nMode into the store module.
void ScanVolume(CDeviceTable& table, const std::string& strImage, int32_t nMode, DWORD dwFileSystem = FILE_SYSTEM_EXT2)
{
    const uint64_t ullSectors = rvdtest::ReadFileBytes(strImage).size() / kSector;
    table.Load("disk " + strImage + "\nvolume disk=0 start=0 count=" + std::to_string(ullSectors) +
               " fs=" + TableFileSystemName(FILE_SYSTEM_EXT2) + "\n");
    IDelvar* pEngine = EngineModule();
    ASSERT_NE(nullptr, pEngine);
    const rvdtest::SCAN_RECORDS records = rvdtest::VolumeScanRecords(ullSectors, dwFileSystem, 0, ullSectors);
    ASSERT_EQ(DELVAR_SUCCESS, pEngine->Init(&records.Disk, &records.Volume, nMode, 0));
    ASSERT_EQ(DELVAR_SUCCESS, pEngine->Search());
}

TEST_P(ExtNames, EveryNameIsWrittenWithTheFilesBytes)
{
    const NAMES_CASE& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(ScanVolume(m_Table, rvdtest::FixturePath(c.pszImage), c.nMode));
    std::set<std::vector<std::string>> setStored;
    ASSERT_NO_FATAL_FAILURE(TickEveryVolume(ModuleStore(), &setStored));
    MESSAGES messages;
    const TICKED_COPY ticked = CopyTickedFiles(ModuleStoreAccess(), m_Dir.File("target"), &messages);
    ASSERT_EQ(TESSARY_OK, ticked.nResult) << messages.All();

    int nFiles = 0;
    for (const rvdtest::ManifestEntry& entry : rvdtest::ReadManifest("ext2-links.img")) {
        if (entry.bDirectory || entry.bDeleted)
            continue;
        SCOPED_TRACE(entry.strPath);
        std::string strCopy = ticked.strRun + "/Deleted Files";
        for (const std::string& strName : entry.vecNames)
            strCopy += "/" + tessary::SanitiseComponent(rvd::Utf8ToUtf16(strName));
        struct stat st {};
        ASSERT_EQ(0, stat(strCopy.c_str(), &st)) << messages.All();
        EXPECT_EQ(entry.nSize, static_cast<uint64_t>(st.st_size));
        EXPECT_EQ(entry.strSha256, rvdtest::Sha256Hex(FileBytes(strCopy)));
        EXPECT_FALSE(messages.Has(entry.vecNames.back() + "\": ")) << messages.All();
        ++nFiles;
    }
    EXPECT_EQ(10, nFiles);
    // The name debugfs removed is gone with its entry.
    struct stat st {};
    EXPECT_NE(0, stat((ticked.strRun + "/Deleted Files/gone/gone name.txt").c_str(), &st));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExtNames,
                         ::testing::Values(NAMES_CASE{"Quick", "ext2-links.img", SCAN_MODE_QUICK},
                                           NAMES_CASE{"Complete", "ext2-links.img", SCAN_MODE_COMPLETE},
                                           NAMES_CASE{"KilledQuick", "ext2-links-killed.img", SCAN_MODE_QUICK},
                                           NAMES_CASE{"KilledComplete", "ext2-links-killed.img", SCAN_MODE_COMPLETE}),
                         [](const ::testing::TestParamInfo<NAMES_CASE>& info) { return info.param.pszName; });

// The value offsets of "self.txt" and "ends.txt" point at their own attribute entry and at the
// end of the entries: each copy holds the 60 bytes of the block area, zeros after them, and the
// copy says so; none holds bytes of the entries. "sound.txt" and "big.txt" come back whole, and
// the inode that holds big.txt's large attribute is written as no file.
TEST_F(ExtNames, InlineValueOutsideTheValuesIsNotWrittenAndAttributeInodesAreNoFiles)
{
    ASSERT_NO_FATAL_FAILURE(
        ScanVolume(m_Table, rvdtest::FixturePath("ext4-attrs.img"), SCAN_MODE_QUICK, FILE_SYSTEM_EXT3));
    std::set<std::vector<std::string>> setStored;
    ASSERT_NO_FATAL_FAILURE(TickEveryVolume(ModuleStore(), &setStored));
    MESSAGES messages;
    const TICKED_COPY ticked = CopyTickedFiles(ModuleStoreAccess(), m_Dir.File("target"), &messages);
    ASSERT_EQ(TESSARY_OK, ticked.nResult) << messages.All();
    const std::map<std::string, std::vector<uint8_t>> copies = RegularFiles(ticked.strRun);
    std::set<std::string> setCopied;
    for (const auto& copy : copies)
        setCopied.insert(copy.first);
    EXPECT_EQ((std::set<std::string>{"Deleted Files/big.txt", "Deleted Files/ends.txt", "Deleted Files/self.txt",
                                     "Deleted Files/sound.txt"}),
              setCopied);
    for (const rvdtest::ManifestEntry& entry :
         rvdtest::ReadManifestFile(rvdtest::FixturePath("ext4-attrs.img.expect"))) {
        SCOPED_TRACE(entry.strPath);
        const auto copy = copies.find("Deleted Files" + entry.strPath);
        ASSERT_NE(copies.end(), copy);
        const std::vector<uint8_t>& vecCopy = copy->second;
        ASSERT_EQ(90u, vecCopy.size());
        const std::string strNote = entry.vecNames.back() + "\": its inode holds only 60 of its 90 bytes";
        if (entry.strPath == "/self.txt" || entry.strPath == "/ends.txt") {
            EXPECT_TRUE(messages.Has(strNote)) << messages.All();
            // The block area is the first 60 bytes as written (the manifest's text).
            const std::string strText(vecCopy.begin(), vecCopy.begin() + 60);
            EXPECT_EQ(0u, strText.find(entry.strPath + " - line 00000"));
            EXPECT_TRUE(std::all_of(vecCopy.begin() + 60, vecCopy.end(), [](uint8_t b) { return b == 0; }));
        } else {
            EXPECT_EQ(entry.strSha256, rvdtest::Sha256Hex(vecCopy));
            EXPECT_FALSE(messages.Has(entry.vecNames.back() + "\": ")) << messages.All();
        }
    }
}

// A size past what the map can reach: the file is written as long as the blocks its map names,
// "sized.txt" as its two blocks (the 1500 bytes written, then the rest of the block as debugfs
// left it, zeros); "messy.bin", whose third pointer lies past the file system, as its two blocks
// that can be read and zeros for the third, with the note that says so. Both are warned that
// their true size is not known.
TEST_F(ExtNames, SizePastWhatTheMapCanReachIsWrittenAsTheMapGivesIt)
{
    for (const char* pszImage : {"ext2-sizes.img", "ext4-sizes.img"}) {
        SCOPED_TRACE(pszImage);
        ASSERT_NO_FATAL_FAILURE(
            ScanVolume(m_Table, rvdtest::FixturePath(pszImage), SCAN_MODE_QUICK,
                       std::string(pszImage) == "ext2-sizes.img" ? FILE_SYSTEM_EXT2 : FILE_SYSTEM_EXT3));
        std::set<std::vector<std::string>> setStored;
        ASSERT_NO_FATAL_FAILURE(TickEveryVolume(ModuleStore(), &setStored));
        MESSAGES messages;
        const TICKED_COPY ticked = CopyTickedFiles(ModuleStoreAccess(), m_Dir.File(pszImage), &messages);
        ASSERT_EQ(TESSARY_OK, ticked.nResult) << messages.All();
        const std::map<std::string, std::vector<uint8_t>> copies = RegularFiles(ticked.strRun);
        for (const rvdtest::ManifestEntry& entry :
             rvdtest::ReadManifestFile(rvdtest::FixturePath(std::string(pszImage) + ".expect"))) {
            SCOPED_TRACE(entry.strPath);
            const auto copy = copies.find("Deleted Files" + entry.strPath);
            ASSERT_NE(copies.end(), copy);
            const std::vector<uint8_t>& vecCopy = copy->second;
            const bool bMessy = entry.strPath == "/messy.bin";
            const size_t nListed = entry.strPath == "/plain.txt" ? 3000 : bMessy ? 3072 : 2048;
            ASSERT_EQ(nListed, vecCopy.size());
            EXPECT_EQ(entry.strSha256,
                      rvdtest::Sha256Hex(std::vector<uint8_t>(vecCopy.begin(), vecCopy.begin() + entry.nSize)));
            EXPECT_TRUE(std::all_of(vecCopy.begin() + entry.nSize, vecCopy.end(), [](uint8_t b) { return b == 0; }));
            if (bMessy) {
                EXPECT_TRUE(messages.Has("messy.bin\": its data on the disk covers only 2048 of its 3072 bytes"))
                    << messages.All();
            }
            // The size it gave is not the file's: the copy says its true size is not known.
            const bool bSizeDamaged = entry.strPath != "/plain.txt";
            EXPECT_EQ(bSizeDamaged, messages.Has(entry.vecNames.back() +
                                                 "\": written, but its recorded size is more than its blocks can hold"))
                << messages.All();
            if (!bSizeDamaged) {
                EXPECT_FALSE(messages.Has(entry.vecNames.back() + "\": ")) << messages.All();
            }
        }
    }
}

} // namespace
