// EXT files with several names (hard links), scanned through the engine module into the real
// store by the quick and by the complete scan, every file ticked and copied out: each name is
// written, with the file's bytes and no warning. ext2-links.img was made by mke2fs -d from a
// folder of hard links; on ext2-links-killed.img the inode of "e/killed 1.bin" and
// "f/killed 2.bin" was freed with both names left in their folders.
#include <sys/stat.h>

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
void ScanVolume(CDeviceTable& table, const std::string& strImage, int32_t nMode)
{
    const uint64_t ullSectors = rvdtest::ReadFileBytes(strImage).size() / kSector;
    table.Load("disk " + strImage + "\nvolume disk=0 start=0 count=" + std::to_string(ullSectors) +
               " fs=" + TableFileSystemName(FILE_SYSTEM_EXT2) + "\n");
    IDelvar* pEngine = EngineModule();
    ASSERT_NE(nullptr, pEngine);
    const rvdtest::SCAN_RECORDS records = rvdtest::VolumeScanRecords(ullSectors, FILE_SYSTEM_EXT2, 0, ullSectors);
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

} // namespace
