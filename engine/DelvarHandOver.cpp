// How the engine object hands its results over to the result store: the trees of the partitions,
// the carved files no listed tree holds, the whole-disk record, the deleted-files folder and
// the release of the trees once handed over.

#include "Delvar.h"

#include <cstring>
#include <string>

#include "ClusterUseBitMap.h"
#include "ext2/Ext2TreeBuilder.h"
#include "fat/FATTreeBuilder.h"
#include "FileNode.h"
#include "FileSystemNode.h"
#include "FileTreeDeleter.h"
#include "FileTreeWalk.h"
#include "ICorrand.h"
#include "IStorageDevice.h"
#include "PartitionLimitNote.h"
#include "ScanNotes.h"
#include "ntfs/NTFSTreeBuilder.h"
#include "ProgressRecord.h"
#include "RAWFileProperties.h"
#include "RAWTreeBuilder.h"
#include "RawFileInfo.h"
#include "SharedClusterCheck.h"
#include "Veskel.h"
#include "WideText.h"

namespace {

// The carved files of a whole-disk scan that no listed tree holds: a sector counts as used when
// it lies in the stretch of a listed partition, whose own tree carries its carved files.
class CListedStretchUse : public IIsClusterUsed {
public:
    explicit CListedStretchUse(const CListedSectorRanges& listed) : m_Listed(listed) {}
    bool IsClusterUsed(uint64_t ullSector) override { return m_Listed.IsSectorListed(ullSector); }

private:
    const CListedSectorRanges& m_Listed;
};

} // namespace

void CDelvar::HandOverUnlistedCarvedFiles(CRawFileInfoContainer* pContainer, IStorageDevice* pDevice,
                                          const CListedSectorRanges& listed, int32_t nIndex)
{
    // Files carved between the partitions, or where a partition was left out, are lost files of
    // the disk too: they come back as the disk's own carved-file result, after the partitions.
    CListedStretchUse use(listed);
    m_pResultTree = BuildUnlistedRawFileTree(pContainer, pDevice, &use);
    if (m_pResultTree == nullptr)
        return;
    PARTITION_INFO_EX record = MakeWholeDiskRecord(static_cast<DWORD>(m_pResultTree->GetFileSystemKind()), 0, 1);
    record.ullTotalSectors = m_DiskInfo.ullTotalSectors;
    record.dwFoundByScan = PARTITION_FROM_USER;
    record.ullScannedStart = 0;
    record.ullScannedSectors = 0;
    BuildDeletedFilesFolder();
    HandOverResult(record, nIndex, nIndex == 0 ? 1 : 0);
}

void CDelvar::ReportPartitionLimit(const PARTITION_LIMIT_TOTALS& totals)
{
    SetPartitionLimitTotals(totals);
    LogInfo("Partitions found: %d, tried: %d, listed: %d, left out by the partition limit of %d: %d",
            totals.nCandidates, totals.nTried, totals.nBuilt, totals.nLimit, totals.nLeftOut);
    const std::string strNote = FormatPartitionLimitNote(totals);
    if (strNote.empty())
        return;
    LogInfo("%s", strNote.c_str());
    AddScanNote(SCAN_NOTE_PARTITION_LIMIT, "", strNote);
    // The scan's last detail line, marked as such in the status word: the progress dialog and
    // the result page show it.
    rvd::ProgressSetDetail(&m_Progress, strNote.c_str());
    rvd::ProgressSetStatus(&m_Progress, PROGRESS_STATUS_PARTITIONS_LEFT_OUT);
}

PARTITION_INFO_EX CDelvar::MakeWholeDiskRecord(DWORD dwFileSystem, uint64_t ullStartSector, WORD wSecondValue) const
{
    PARTITION_INFO_EX record;
    memset(&record, 0, sizeof(record));
    record.dwDiskNumber = m_DiskInfo.dwDiskNumber;
    record.dwFileSystem = dwFileSystem;
    record.ullStartSector = ullStartSector;
    record.wSectorsPerCluster = wSecondValue;
    record.dwBytesPerSector = m_DiskInfo.dwBytesPerSector;
    record.dwFoundByScan = PARTITION_FOUND_BY_SCAN;
    record.ullScannedStart = PARTITION_SCANNED_WHOLE_DISK;
    record.ullScannedSectors = m_DiskInfo.ullTotalSectors;
    record.dwWholeDisk = m_DiskInfo.dwFlags & 1;
    return record;
}

void CDelvar::HandOverUserRecordResult(bool bWholeDisk)
{
    PARTITION_INFO_EX record;
    if (!bWholeDisk) {
        // The tree stands for the user's own partition: its record goes back as it came, without
        // the fields that only records of found partitions carry.
        m_PartitionInfo.dwFoundByScan = PARTITION_FROM_USER;
        m_PartitionInfo.ullScannedStart = 0;
        m_PartitionInfo.ullScannedSectors = 0;
        record = m_PartitionInfo;
    } else {
        // The carved files of a whole-disk scan stand for the disk the user chose, as those of a
        // complete scan stand for the user's partition: a record of the whole disk (its number,
        // start 0, all its sectors), marked as the user's own (not found by scanning, no scanned
        // area), with the whole-disk flag taken from the disk record like every record of this
        // scan.
        uint64_t ullStart = 0;
        int32_t nSecond = 0;
        m_pResultTree->GetPartitionInfo(&ullStart, &nSecond);
        record = MakeWholeDiskRecord(static_cast<DWORD>(m_pResultTree->GetFileSystemKind()), ullStart,
                                     static_cast<WORD>(nSecond));
        record.ullTotalSectors = m_DiskInfo.ullTotalSectors;
        record.dwFoundByScan = PARTITION_FROM_USER;
        record.ullScannedStart = 0;
        record.ullScannedSectors = 0;
    }
    HandOverResult(record, 0, 1);
}

void CDelvar::BuildDeletedFilesFolder()
{
    if (m_pResultTree == nullptr)
        return;
    if (m_pDeletedFilesTree != nullptr) {
        DeleteFileTree(m_pDeletedFilesTree);
        m_pDeletedFilesTree = nullptr;
    }
    m_pDeletedFilesTree = CreateFileSystemNode();

    // Files that are no live files of the volume and claim clusters another file claims too:
    // before they are listed, whichever may hold the other's bytes is marked.
    const int32_t nKind = m_pResultTree->GetFileSystemKind();
    if (nKind >= 0 && nKind <= static_cast<int32_t>(FILE_SYSTEM_EXT3)) {
        const SHARED_CLUSTER_TOTALS totals = MarkSharedClusters(m_pResultTree);
        if (totals.bLeftOut)
            LogInfo("Found files: too many runs to check which clusters two files claim; not checked\n");
        if (totals.nOverwritten != 0 || totals.nShared != 0)
            LogInfo("Found files: %u claim clusters that a live file holds, %u clusters that another lost file "
                    "claims\n",
                    totals.nOverwritten, totals.nShared);
    }

    CRAWFileProperties* pProperties = CRAWFileProperties::Create();
    // Like a carved-file record with no sector and no size: one empty sparse run.
    pProperties->SetRun(DATA_RUN_SPARSE_START, 0);
    pProperties->SetFileName(DELETED_FILES_FOLDER_NAME);
    pProperties->SetAttributes(FILE_ATTR_DIRECTORY);
    m_pDeletedFilesTree->SetProperties(pProperties);

    m_pDeletedFilesTree->SetDescription(m_pResultTree->GetDescription());
    uint64_t ullStart = 0;
    int32_t nSecond = 0;
    m_pResultTree->GetPartitionInfo(&ullStart, &nSecond);
    m_pDeletedFilesTree->SetPartitionInfo(ullStart, nSecond);
    m_pDeletedFilesTree->SetFileSystemKind(m_pResultTree->GetFileSystemKind());

    MoveDeletedFiles(m_pResultTree, m_pDeletedFilesTree);

    // The root's extra block marks a "Deleted Files" tree with 2 in its second 32-bit word.
    uint8_t abyExtra[FILE_SYSTEM_EXTRA_BLOCK_SIZE];
    m_pDeletedFilesTree->GetExtraBlock(abyExtra);
    const uint32_t nMarker = 2;
    const size_t nMarkerWord = 1;
    memcpy(abyExtra + nMarkerWord * sizeof(uint32_t), &nMarker, sizeof(nMarker));
    m_pDeletedFilesTree->SetExtraBlock(abyExtra);
}

void CDelvar::HandOverResult(const PARTITION_INFO_EX& partition, int32_t nIndex, int32_t bIsFirst)
{
    if (m_pResultTree != nullptr && m_pResultTree->GetFileSystemKind() >= 0 &&
        m_pResultTree->GetFileSystemKind() <= static_cast<int32_t>(FILE_SYSTEM_EXT3))
        m_FileSystemTreeStarts.push_back(partition.ullStartSector);
    if (m_pDeletedFilesTree != nullptr) {
        CFileTreeWalk walk(m_pDeletedFilesTree);
        for (CFileNode* pNode = walk.Next(); pNode != nullptr; pNode = walk.Next()) {
            IFileProperties* pProperties = pNode->GetProperties();
            if (pNode != m_pDeletedFilesTree && pProperties != nullptr &&
                (pProperties->GetAttributes() & FILE_ATTR_DIRECTORY) == 0)
                ++m_ullFilesHandedOver;
        }
    }
    NoteUnreadFolders(m_pDeletedFilesTree, m_pResultTree, partition.dwDiskNumber);
    if (m_pResultStore != nullptr) {
        m_pResultStore->AddPartition(&partition, nIndex, bIsFirst);
        m_pResultStore->AddFileTree(m_pDeletedFilesTree);
    }
    ++m_nResultsHandedOver;
    ReleaseTrees();
}

void CDelvar::ReleaseTrees()
{
    // The files moved to the "Deleted Files" tree are freed with it, with their properties;
    // whatever was left in the found tree, with it.
    if (m_pDeletedFilesTree != nullptr) {
        DeleteFileTree(m_pDeletedFilesTree);
        m_pDeletedFilesTree = nullptr;
    }
    if (m_pResultTree != nullptr) {
        DeleteFileTree(m_pResultTree);
        m_pResultTree = nullptr;
    }
}
