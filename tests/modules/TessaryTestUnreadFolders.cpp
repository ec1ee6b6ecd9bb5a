// Folders on a failing disk: the FAT32 fixture volume at sector 2048 of an MBR disk (the table
// written by sfdisk), with the first cluster of one folder unreadable through the device table.
// The folder is listed under its name and marked as one whose contents could not be read, and
// so is a deleted folder whose only cluster fails, which would otherwise go as an empty deleted
// folder; a live file whose own folder's entry lay there is listed as live under a lost folder's
// name, without a warning that its bytes may be another file's; the scan's note names the disk
// and the folder, and the copy-out's report says what the results lack.
#include <cstdlib>
#include <filesystem>
#include <map>

#include "CorrandTestSupport.h"
#include "ICorrand.h"
#include "IDelvar.h"
#include "ResultStoreLoader.h"
#include "TessaryTestSupport.h"

namespace {

using namespace tessarytest;

constexpr uint64_t kStart = 2048;

struct LISTED {
    bool bFolder = false;
    uint8_t byStatus = 0;
    DWORD dwFlags = 0;
};

// Every row of volume dwVolume by its path of names ("Documents/DIR3/letter.txt").
std::map<std::string, LISTED> ListedRows(ICorrand* pStore, DWORD dwVolume)
{
    std::map<std::string, LISTED> rows;
    std::vector<std::pair<DWORD, std::string>> vecStack = {{0, ""}};
    while (!vecStack.empty()) {
        const auto folder = vecStack.back();
        vecStack.pop_back();
        for (int32_t nKind : {ENUM_KIND_FOLDERS, ENUM_KIND_FILES})
            for (const FILE_INFO_EX& info : corrandtest::ListAll(pStore, dwVolume, folder.first, nKind)) {
                const std::string strPath =
                    (folder.second.empty() ? "" : folder.second + "/") + rvd::Utf16ToUtf8(corrandtest::NameOf(info));
                LISTED row;
                row.bFolder = nKind == ENUM_KIND_FOLDERS;
                row.byStatus = info.abyStoreReserved[2];
                row.dwFlags = StoredFlagsOfListedFile(info.abyStoreReserved);
                rows[strPath] = row;
                if (row.bFolder)
                    vecStack.emplace_back(info.dwRecordNumber, strPath);
            }
    }
    return rows;
}

// The row whose path ends with strTail (after a '/' or at the start); null when none.
const LISTED* FindRow(const std::map<std::string, LISTED>& rows, const std::string& strTail, std::string* pstrPath)
{
    for (const auto& row : rows) {
        const std::string& strPath = row.first;
        if (strPath.size() >= strTail.size() &&
            strPath.compare(strPath.size() - strTail.size(), strTail.size(), strTail) == 0 &&
            (strPath.size() == strTail.size() || strPath[strPath.size() - strTail.size() - 1] == '/')) {
            *pstrPath = strPath;
            return &row.second;
        }
    }
    return nullptr;
}

constexpr DWORD kForeignMarks =
    STORED_FILE_OVERWRITTEN | STORED_FILE_OLD_VERSION | STORED_FILE_SHARED_CLUSTERS | STORED_FILE_UNVERIFIED;

class TessaryUnreadFolders : public CCompleteScanTest<int32_t> {
protected:
    // Scans the disk with the first cluster of the folder strFolder (a path of the manifest)
    // unreadable; the engine's note of unreadable sectors.
    std::string Scan(int32_t nMode, const std::string& strFolder)
    {
        const std::vector<uint8_t> vecVolume = rvdtest::ReadFileBytes(rvdtest::FixturePath("fat32.img"));
        const uint64_t ullVolume = vecVolume.size() / kSector;
        std::vector<uint8_t> vecDisk(kStart * kSector, 0);
        vecDisk.insert(vecDisk.end(), vecVolume.begin(), vecVolume.end());
        vecDisk.resize(vecDisk.size() + kStart * kSector, 0);
        const std::string strDisk = m_Dir.File("disk.img");
        rvdtest::WriteFileBytes(strDisk, vecDisk);
        const std::string strCommand = "printf 'label: dos\\nstart=2048, size=" + std::to_string(ullVolume) +
                                       ", type=c\\n' | sfdisk -q --no-reread --no-tell-kernel " + strDisk +
                                       " >/dev/null 2>&1";
        EXPECT_EQ(0, std::system(strCommand.c_str()));
        // The folder's first cluster, from the boot sector's geometry (FAT32: no root area).
        int64_t nCluster = -1;
        for (const rvdtest::ManifestEntry& e : rvdtest::ReadManifest("fat32.img"))
            if (e.bDirectory && e.strPath == strFolder)
                nCluster = e.nId;
        EXPECT_GE(nCluster, 2) << strFolder;
        const uint64_t ullSpc = vecVolume[13];
        const uint64_t ullData = (vecVolume[14] | (vecVolume[15] << 8)) +
                                 uint64_t(vecVolume[16]) * (vecVolume[36] | (vecVolume[37] << 8) |
                                                            (vecVolume[38] << 16) | (uint64_t(vecVolume[39]) << 24));
        const uint64_t ullBad = kStart + ullData + (static_cast<uint64_t>(nCluster) - 2) * ullSpc;
        m_Table.Load("disk " + strDisk + "\nbad 0 " + std::to_string(ullBad) + " " + std::to_string(ullBad + ullSpc) +
                     "\nvolume disk=0 start=2048 count=" + std::to_string(ullVolume) + " fs=FAT32\n");
        const uint64_t ullDiskSectors = vecDisk.size() / kSector;
        rvdtest::SCAN_RECORDS records =
            rvdtest::VolumeScanRecords(ullDiskSectors, FILE_SYSTEM_FAT32, kStart, ullVolume);
        IDelvar* pEngine = EngineModule();
        EXPECT_NE(nullptr, pEngine);
        if (pEngine == nullptr)
            return "";
        EXPECT_EQ(DELVAR_SUCCESS, pEngine->Init(&records.Disk, &records.Volume, nMode, 0));
        EXPECT_EQ(DELVAR_SUCCESS, pEngine->Search());
        WCHAR szNote[4096] = {};
        pEngine->GetScanNote(SCAN_NOTE_UNREAD_SECTORS, szNote, 4096);
        return rvd::Utf16ToUtf8(szNote);
    }
};

TEST_P(TessaryUnreadFolders, AFolderThatCannotBeReadIsListedMarkedAndNamed)
{
    const int32_t nMode = GetParam();
    const std::string strNote = Scan(nMode, "/Documents");
    ASSERT_FALSE(HasFailure());
    const std::map<std::string, LISTED> rows = ListedRows(ModuleStore(), 0);
    std::string strPath;
    const LISTED* pFolder = FindRow(rows, "Documents", &strPath);
    ASSERT_NE(nullptr, pFolder) << "the folder is listed under its name";
    EXPECT_TRUE(pFolder->bFolder);
    EXPECT_NE(0u, pFolder->dwFlags & STORED_FILE_UNREADABLE) << strPath;
    // The note names the disk and the folder.
    EXPECT_EQ(0u, strNote.find("Disk 0")) << strNote;
    EXPECT_NE(std::string::npos, strNote.find("/Documents")) << strNote;
    // Healthy folders carry no mark.
    const LISTED* pPhotos = FindRow(rows, "Photos", &strPath);
    ASSERT_NE(nullptr, pPhotos);
    EXPECT_EQ(0u, pPhotos->dwFlags & STORED_FILE_UNREADABLE);

    if (nMode == SCAN_MODE_COMPLETE) {
        // Letters' entry lay in the unreadable cluster: its own directory sectors read, and it is
        // listed under a lost folder's name inside Documents; its live file is live and unmarked.
        const LISTED* pLetter = FindRow(rows, "letter to the bank.txt", &strPath);
        ASSERT_NE(nullptr, pLetter);
        EXPECT_NE(std::string::npos, strPath.find("Documents/DIR")) << strPath;
        EXPECT_EQ(0, pLetter->byStatus) << strPath << " is a live file";
        EXPECT_EQ(0u, pLetter->dwFlags & kForeignMarks) << strPath;
        // Deeper, under the lost folder's live subfolders, live files stay live too.
        const LISTED* pLeaf = FindRow(rows, "Archive 2019/Deep Folder/leaf note.txt", &strPath);
        ASSERT_NE(nullptr, pLeaf);
        EXPECT_EQ(0, pLeaf->byStatus) << strPath;
        EXPECT_EQ(0u, pLeaf->dwFlags & kForeignMarks) << strPath;
    }

    // The copy-out says what the results lack, on the page and in its report file.
    ICorrand* pStore = ModuleStore();
    std::set<std::vector<std::string>> setAll;
    int32_t nVolumes = 0;
    pStore->GetPartitionCount(&nVolumes);
    for (int32_t v = 0; v < nVolumes; ++v)
        ASSERT_EQ(0, pStore->SetCheckState(0, 1, 1, 1, static_cast<DWORD>(v)));
    // The copy-out reaches the store as the program's does, through its loader.
    ASSERT_EQ(ModuleStoreAccess(), tessary::LoadResultStoreAccess(nullptr));
    MESSAGES messages;
    const std::string strTarget = m_Dir.File("target");
    CopyTickedFiles(ModuleStoreAccess(), strTarget, &messages);
    const std::string strMessages = messages.All();
    EXPECT_NE(std::string::npos, strMessages.find("The scan could not read ")) << strMessages;
    std::string strReport;
    for (const auto& entry : std::filesystem::directory_iterator(strTarget))
        if (entry.path().filename().string().find("report") != std::string::npos) {
            const std::vector<uint8_t> vecReport = rvdtest::ReadFileBytes(entry.path().string());
            strReport.assign(vecReport.begin(), vecReport.end());
        }
    EXPECT_NE(std::string::npos, strReport.find("The scan could not read")) << strReport;
    EXPECT_NE(std::string::npos, strReport.find("folders whose entries lay there are missing")) << strReport;
}

TEST_P(TessaryUnreadFolders, ADeletedFolderWhoseOnlyClusterFailsStaysListed)
{
    Scan(GetParam(), "/Old Projects");
    ASSERT_FALSE(HasFailure());
    const std::map<std::string, LISTED> rows = ListedRows(ModuleStore(), 0);
    std::string strPath;
    const LISTED* pFolder = FindRow(rows, "Old Projects", &strPath);
    ASSERT_NE(nullptr, pFolder) << "the deleted folder is still listed";
    EXPECT_TRUE(pFolder->bFolder);
    EXPECT_NE(0u, pFolder->dwFlags & STORED_FILE_UNREADABLE) << strPath;
}

INSTANTIATE_TEST_SUITE_P(Modes, TessaryUnreadFolders, ::testing::Values(SCAN_MODE_QUICK, SCAN_MODE_COMPLETE),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return std::string(info.param == SCAN_MODE_QUICK ? "Quick" : "Complete");
                         });

} // namespace
