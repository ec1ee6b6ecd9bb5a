// What a recovery of a FAT volume vouches for: the fixture volumes fat12/16/32-trust.img (made by
// mkfs.fat and mtools; see MakeFatTrust in the fixture script) hold a deleted file whose third
// cluster a later file took while its first stayed free, a deleted file nothing touched, and one
// deleted with its chain left in the FAT. Each is placed at sector 2048 of an MBR disk and
// recovered by the quick, complete and whole-disk scans, healthy and with the first sector of
// both FATs unreadable (the device table's "bad" lines): the sectors that hold every entry of
// these small volumes' files. No file may be written without a warning and hold bytes that are
// not its own; the files whose clusters no other file took come back byte for byte, and, on a
// healthy disk, without a warning.
#include <algorithm>
#include <cstdlib>

#include "GlobalAdvanceSettingData.h"
#include "ICorrand.h"
#include "IDelvar.h"
#include "TessaryTestSupport.h"

namespace {

using namespace tessarytest;

struct TRUST_CASE {
    const char* pszImage;
    DWORD dwFileSystem;
    bool bFATStartsUnreadable;
};

std::string BaseName(const std::string& strPath)
{
    return strPath.substr(strPath.rfind('/') + 1);
}

// A deleted entry without a long name has lost its first character.
bool SameName(const std::string& strCopy, const std::string& strName)
{
    return strCopy == strName || (strCopy.size() == strName.size() && !strName.empty() &&
                                  strCopy.compare(1, std::string::npos, strName, 1, std::string::npos) == 0);
}

uint16_t LE16(const std::vector<uint8_t>& v, size_t n)
{
    return static_cast<uint16_t>(v[n] | (v[n + 1] << 8));
}

struct RECOVERY {
    std::map<std::string, std::vector<uint8_t>> Copies; // path in the run folder -> bytes
    std::string strMessages;
    int32_t nVolumes = 0;
};

class TessaryFatTrust : public CCompleteScanTest<std::tuple<TRUST_CASE, int32_t, int>> {
protected:
    RECOVERY Recover(const TRUST_CASE& c, int32_t nMode)
    {
        RECOVERY result;
        const std::vector<uint8_t> vecVolume = rvdtest::ReadFileBytes(rvdtest::FixturePath(c.pszImage));
        const uint64_t ullVolumeSectors = vecVolume.size() / kSector;
        std::vector<uint8_t> vecDisk(kPartitionStart * kSector, 0);
        vecDisk.insert(vecDisk.end(), vecVolume.begin(), vecVolume.end());
        vecDisk.resize(vecDisk.size() + 2048 * kSector, 0);
        const std::string strDisk = m_Dir.File("disk.img");
        rvdtest::WriteFileBytes(strDisk, vecDisk);
        const std::string strCommand = std::string("printf 'label: dos\\nunit: sectors\\nstart=") +
                                       std::to_string(kPartitionStart) + ", size=" + std::to_string(ullVolumeSectors) +
                                       ", type=" + (c.dwFileSystem == FILE_SYSTEM_FAT32 ? "c" : "e") +
                                       "\\n' | sfdisk -q --no-reread --no-tell-kernel " + strDisk + " >/dev/null 2>&1";
        EXPECT_EQ(0, std::system(strCommand.c_str()));
        const uint64_t ullDiskSectors = vecDisk.size() / kSector;

        std::string strTable = "disk " + strDisk + "\n";
        if (c.bFATStartsUnreadable) {
            const uint64_t ullFAT1 = kPartitionStart + LE16(vecVolume, 14);
            const uint64_t ullPerFAT = LE16(vecVolume, 22) != 0
                                           ? LE16(vecVolume, 22)
                                           : LE16(vecVolume, 36) | static_cast<uint64_t>(LE16(vecVolume, 38)) << 16;
            for (uint64_t ullSector : {ullFAT1, ullFAT1 + ullPerFAT})
                strTable += "bad 0 " + std::to_string(ullSector) + " " + std::to_string(ullSector + 1) + "\n";
        }
        rvdtest::SCAN_RECORDS records = rvdtest::VolumeScanRecords(ullDiskSectors, 0, 0, 0);
        if (nMode != SCAN_MODE_WHOLE_DISK) {
            strTable += "volume disk=0 start=" + std::to_string(kPartitionStart) +
                        " count=" + std::to_string(ullVolumeSectors) + " fs=" + TableFileSystemName(c.dwFileSystem) +
                        "\n";
            records = rvdtest::VolumeScanRecords(ullDiskSectors, c.dwFileSystem, kPartitionStart, ullVolumeSectors);
        }
        m_Table.Load(strTable);
        IDelvar* pEngine = EngineModule();
        EXPECT_NE(nullptr, pEngine);
        if (pEngine == nullptr)
            return result;
        EXPECT_EQ(DELVAR_SUCCESS, pEngine->Init(&records.Disk, &records.Volume, nMode, 0));
        EXPECT_EQ(DELVAR_SUCCESS, pEngine->Search());

        ICorrand* pStore = ModuleStore();
        pStore->GetPartitionCount(&result.nVolumes);
        if (result.nVolumes == 0)
            return result;
        std::set<std::vector<std::string>> setAll;
        TickEveryVolume(pStore, &setAll);
        MESSAGES messages;
        const TICKED_COPY ticked = CopyTickedFiles(ModuleStoreAccess(), m_Dir.File("target"), &messages);
        result.Copies = RegularFiles(ticked.strRun);
        result.strMessages = messages.All();
        return result;
    }
};

TEST_P(TessaryFatTrust, NoFileHoldsBytesNotItsOwnWithoutAWarning)
{
    const TRUST_CASE& c = std::get<0>(GetParam());
    const int32_t nMode = std::get<1>(GetParam());
    GetEngineSettings()->m_nBadSectorIgnore = std::get<2>(GetParam());
    const RECOVERY recovery = Recover(c, nMode);
    ASSERT_FALSE(HasFailure());
    // The volume is found whatever FAT sectors fail: its boot sector and directories read.
    ASSERT_GT(recovery.nVolumes, 0) << "nothing was found";

    int nChecked = 0;
    for (const rvdtest::ManifestEntry& entry : rvdtest::ReadManifest(c.pszImage)) {
        if (!entry.bDeleted || entry.bDirectory)
            continue;
        SCOPED_TRACE(entry.strPath);
        const std::string strName = entry.vecNames.back();
        bool bFound = false;
        for (const auto& copy : recovery.Copies) {
            const std::string strCopy = BaseName(copy.first);
            if (!SameName(strCopy, strName))
                continue;
            bFound = true;
            ++nChecked;
            const bool bExact = rvdtest::Sha256Hex(copy.second) == entry.strSha256;
            // Messages name the file by its path in the run folder.
            const bool bWarned = recovery.strMessages.find("/" + strCopy + "\": written, but") != std::string::npos ||
                                 recovery.strMessages.find("/" + strCopy + "\": written from") != std::string::npos;
            // The first promise: other bytes never pass for the file's own.
            if (!bExact)
                EXPECT_TRUE(bWarned) << "written with other bytes and no warning";
            // A file no other file took a cluster of comes back whole; unwarned where the FAT
            // that tells so could be read.
            if (entry.bRecoverable && !entry.bFragmented) {
                EXPECT_TRUE(bExact);
                if (!c.bFATStartsUnreadable)
                    EXPECT_FALSE(bWarned) << recovery.strMessages;
            }
            // Where the FAT cannot be read, the files whose clusters it covers are not vouched for.
            if (c.bFATStartsUnreadable)
                EXPECT_TRUE(bWarned) << recovery.strMessages;
        }
        EXPECT_TRUE(bFound || !entry.bRecoverable) << "not listed";
    }
    EXPECT_GE(nChecked, 5);
    // The deleted file whose middle a later file took is never given back without a warning,
    // though its bytes, read from the free clusters upwards, might pass at a glance.
    EXPECT_NE(std::string::npos,
              recovery.strMessages.find("Middle taken later.txt\": written, but other files now use"))
        << recovery.strMessages;
}

const TRUST_CASE kHealthyCases[] = {{"fat12-trust.img", FILE_SYSTEM_FAT12, false},
                                    {"fat16-trust.img", FILE_SYSTEM_FAT16, false},
                                    {"fat32-trust.img", FILE_SYSTEM_FAT32, false}};
const TRUST_CASE kDamagedCases[] = {{"fat12-trust.img", FILE_SYSTEM_FAT12, true},
                                    {"fat16-trust.img", FILE_SYSTEM_FAT16, true},
                                    {"fat32-trust.img", FILE_SYSTEM_FAT32, true}};

std::string CaseName(const ::testing::TestParamInfo<std::tuple<TRUST_CASE, int32_t, int>>& info)
{
    const TRUST_CASE& c = std::get<0>(info.param);
    const int32_t nMode = std::get<1>(info.param);
    return std::string(c.pszImage).substr(0, 5) + (c.bFATStartsUnreadable ? "_FatStartsUnreadable_" : "_Healthy_") +
           (nMode == SCAN_MODE_QUICK      ? "Quick"
            : nMode == SCAN_MODE_COMPLETE ? "Complete"
                                          : "WholeDisk") +
           (std::get<2>(info.param) ? "_Ignored" : "_NotIgnored");
}

INSTANTIATE_TEST_SUITE_P(Healthy, TessaryFatTrust,
                         ::testing::Combine(::testing::ValuesIn(kHealthyCases),
                                            ::testing::Values(SCAN_MODE_QUICK, SCAN_MODE_COMPLETE,
                                                              SCAN_MODE_WHOLE_DISK),
                                            ::testing::Values(1)),
                         CaseName);

// With the option to ignore bad sectors off, each failing sector is tried again: the same result.
INSTANTIATE_TEST_SUITE_P(Damaged, TessaryFatTrust,
                         ::testing::Combine(::testing::ValuesIn(kDamagedCases),
                                            ::testing::Values(SCAN_MODE_QUICK, SCAN_MODE_COMPLETE,
                                                              SCAN_MODE_WHOLE_DISK),
                                            ::testing::Values(1, 0)),
                         CaseName);

} // namespace
