// The scans of the engine object: the quick, intelligent and complete search of a volume, the
// whole-disk search, the trees built from what they found and the candidates' results.

#include "Delvar.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "DiskDevice.h"
#include "EngineSettings.h"
#include "ClusterUseBitMap.h"
#include "ext2/Ext2TreeBuilder.h"
#include "fat/FATSearchedPartitionInfo.h"
#include "fat/FATTreeBuilder.h"
#include "FileNode.h"
#include "FileSystemNode.h"
#include "FileTreeDeleter.h"
#include "FileTreeWalk.h"
#include "GlobalAdvanceSettingData.h"
#include "ICorrand.h"
#include "IStorageDevice.h"
#include "PartitionLimitNote.h"
#include "ext2/Ext2SearchController.h"
#include "fat/FATSearchController.h"
#include "ntfs/NTFSSearchController.h"
#include "ntfs/NTFSTreeBuilder.h"
#include "ProgressRecord.h"
#include "RAWSearchController.h"
#include "RAWTreeBuilder.h"
#include "RawFileInfo.h"
#include "Veskel.h"
#include "WideText.h"

namespace {

int32_t PartitionLimit(size_t nCount)
{
    const int32_t nMax = GetEngineSettings()->m_nPartitionMaxlimit;
    if (nMax <= 0)
        return 0;
    return static_cast<int32_t>(std::min<size_t>(nCount, static_cast<size_t>(nMax)));
}

// What a block scan allocates besides the trees: the controllers, the carved-file container and
// the candidates. Released when the scan step ends, whichever way it ends.
struct CBlockScanResources {
    CSearchControllerList Controllers;
    CRawFileInfoContainer* pContainer = nullptr;
    CSearchedPartitionInfoList Candidates;

    CBlockScanResources() = default;
    CBlockScanResources(const CBlockScanResources&) = delete;
    CBlockScanResources& operator=(const CBlockScanResources&) = delete;
    ~CBlockScanResources()
    {
        DeleteSearchedPartitions(Candidates);
        DeleteSearchControllers(Controllers);
        delete pContainer;
    }
};

struct CFoundPartitionsHolder {
    CFoundPartitionList Partitions;
    ~CFoundPartitionsHolder() { DeleteFoundPartitions(Partitions); }
};

// FAT12/16/32 are one family, NTFS another, EXT2/EXT3 a third: a found partition's kind and a
// candidate's may differ within one (EXT3 told from EXT2 by its journal, FAT16 from FAT12 by
// its cluster count) and still name the same file system.
int FileSystemFamily(uint32_t nKind)
{
    if (nKind <= FILE_SYSTEM_FAT32)
        return 0;
    if (nKind == FILE_SYSTEM_NTFS)
        return 1;
    if (nKind == FILE_SYSTEM_EXT2 || nKind == FILE_SYSTEM_EXT3)
        return 2;
    return 3;
}

// An empty file system is not an empty medium: a card formatted over its photos holds them whole
// in its free space, where only the raw search looks.
const char* const kEmptyFileSystemsNote =
    "The file systems found were read and hold no file. Their free space may still hold files (a volume formatted "
    "over them keeps them there): scan again with \"Enable raw search\" ticked, which finds files by their "
    "contents.";
const char* const kEmptyFileSystemsRawNote =
    "The file systems found were read and hold no file, and the raw search found none in them either.";

// Whether some node below the root is a file (not a folder): a tree of empty folders lists
// nothing to recover.
bool HoldsAnyFile(CFileNode* pRoot)
{
    CFileTreeWalk walk(pRoot);
    for (CFileNode* pNode = walk.Next(); pNode != nullptr; pNode = walk.Next()) {
        IFileProperties* pProperties = pNode->GetProperties();
        if (pNode != pRoot && pProperties != nullptr && (pProperties->GetAttributes() & FILE_ATTR_DIRECTORY) == 0)
            return true;
    }
    return false;
}

// The partitions that the search at cylinder boundaries found and that no candidate stands for:
// one that a controller found at the same start, of the same family, is that candidate (its tree
// is the complete one, live files included).
void CollectUnmatchedPartitions(const CSearchedPartitionInfoList& candidates, CFoundPartitionList* pFound,
                                std::vector<FOUND_PARTITION*, CEngineAllocator<FOUND_PARTITION*>>* pUnmatched)
{
    if (pFound == nullptr)
        return;
    for (FOUND_PARTITION* pPartition : *pFound) {
        const bool bMatched = std::any_of(candidates.begin(), candidates.end(), [&](const CSearchedPartitionInfo* p) {
            return p->m_ullStartSector == pPartition->ullStartSector && p->m_dScore > 0 &&
                   FileSystemFamily(p->m_nFileSystemKind) == FileSystemFamily(pPartition->nFileSystemKind);
        });
        if (bMatched)
            LogInfo("Disk scan: the partition found at sector %llu is a candidate of the block scan",
                    static_cast<unsigned long long>(pPartition->ullStartSector));
        else
            pUnmatched->push_back(pPartition);
    }
}

// The entries a scan's results are built from, tried in turn: the scored candidates, then the
// partitions of the cylinder-boundary search that no candidate stands for. An entry whose tree is
// listed claims its sectors; an entry is open while none of its sectors is claimed.
class CCandidateEntries {
public:
    CCandidateEntries(CSearchedPartitionInfoList& candidates, CFoundPartitionList* pFound, IStorageDevice* pDevice)
        : m_Candidates(candidates), m_Listed(pDevice != nullptr ? pDevice->GetTotalSectors() : 0)
    {
        CollectUnmatchedPartitions(candidates, pFound, &m_Unmatched);
    }

    size_t Count() const { return m_Candidates.size() + m_Unmatched.size(); }
    // Whether the n-th entry is a candidate (Candidate) or a found partition (Unmatched).
    bool IsCandidate(size_t n) const { return n < m_Candidates.size(); }
    CSearchedPartitionInfo* Candidate(size_t n) const { return m_Candidates[n]; }
    FOUND_PARTITION* Unmatched(size_t n) const { return m_Unmatched[n - m_Candidates.size()]; }
    const CListedSectorRanges& Listed() const { return m_Listed; }

    // Forgets the marks an earlier choice left on the candidates; Claim sets them again.
    //
    // Why the marks SelectCandidates left at the end of IntelligentSearch are cleared and the
    // choice made again: that first choice goes by score alone, before any tree exists. Kept, it
    // would give a stretch to a candidate whose tree then fails or lists no file, and the next
    // best candidate of that stretch, which it dropped as overlapping, would never be tried. And
    // the partitions of the cylinder-boundary search that no controller found (the whole-disk
    // scan's unmatched entries) were never part of it, yet must not overlap the listed trees
    // either.
    // Here a stretch is claimed only by a tree actually listed (or, past the partition limit, by a
    // candidate that would still have been tried), and Claim marks that candidate again.
    void ClearSelection()
    {
        for (CSearchedPartitionInfo* pCandidate : m_Candidates)
            pCandidate->m_nSelected = 0;
    }

    bool IsOpen(size_t n) const
    {
        if (n < m_Candidates.size())
            return m_Listed.IsOpen(m_Candidates[n]);
        const FOUND_PARTITION* p = Unmatched(n);
        return p->pDevice != nullptr && m_Listed.IsRangeOpen(p->ullStartSector, p->pDevice->GetTotalSectors());
    }

    void Claim(size_t n)
    {
        if (n < m_Candidates.size()) {
            m_Listed.Claim(m_Candidates[n]);
            return;
        }
        const FOUND_PARTITION* p = Unmatched(n);
        m_Listed.ClaimRange(p->ullStartSector, p->pDevice->GetTotalSectors());
    }

private:
    CSearchedPartitionInfoList& m_Candidates;
    std::vector<FOUND_PARTITION*, CEngineAllocator<FOUND_PARTITION*>> m_Unmatched;
    CListedSectorRanges m_Listed;
};

// A file system was found and read, and it holds no file: an empty volume, not a disk on which
// nothing was found. Said so, beneath a note on the partition limit.
void SayEmptyFileSystems(SEARCH_PROGRESS* pProgress)
{
    const char* pszNote = GetEngineSettings()->m_bScanRaw != 0 ? kEmptyFileSystemsRawNote : kEmptyFileSystemsNote;
    LogInfo("%s", pszNote);
    rvd::ProgressSetDetail(pProgress, pszNote);
    rvd::ProgressSetStatus(pProgress, PROGRESS_STATUS_EMPTY_FILE_SYSTEMS);
}

// The record of a tree found inside the scanned partition (not the whole disk): where the
// partition lies, and what was scanned.
PARTITION_INFO_EX MakeFoundInPartitionRecord(const PARTITION_INFO_EX& scanned, DWORD dwKind, uint64_t ullStart,
                                             int32_t nSecond)
{
    PARTITION_INFO_EX record;
    memset(&record, 0, sizeof(record));
    record.dwDiskNumber = scanned.dwDiskNumber;
    record.dwFileSystem = dwKind;
    record.ullStartSector = ullStart;
    record.wSectorsPerCluster = static_cast<WORD>(nSecond);
    record.dwBytesPerSector = scanned.dwBytesPerSector;
    record.dwFoundByScan = PARTITION_FOUND_BY_SCAN;
    record.ullScannedStart = scanned.ullStartSector;
    record.ullScannedSectors = scanned.ullTotalSectors;
    record.dwWholeDisk = scanned.dwWholeDisk;
    return record;
}

} // namespace

CFileSystemNode* CDelvar::BuildFatTree(IStorageDevice* pDevice, bool bFat32, bool* pbUnreadable)
{
    // A candidate made by hand: the volume starts at the device's sector 0, and the boot sectors
    // of its type and both FATs may be trusted.
    CFATSearchedPartitionInfo* pInfo = CreateFATSearchedPartitionInfo();
    pInfo->AddFlags(bFat32 ? FAT_QUICK_SCAN_FLAGS_FAT32 : FAT_QUICK_SCAN_FLAGS_FAT12_16);
    pInfo->m_ullStartSector = 0;
    CFATTreeBuilder builder;
    builder.SetProgress(&m_Progress, &m_nCancel);
    CFileSystemNode* pRoot = builder.BuildTree(0, pInfo, pDevice, 0);
    DeleteFATSearchedPartitionInfo(pInfo);
    if (pbUnreadable != nullptr)
        *pbUnreadable = builder.IsRootUnreadable() || builder.IsBootUnreadable() || builder.IsFolderUnreadable();
    return pRoot;
}

CFileSystemNode* CDelvar::BuildNtfsTree(IStorageDevice* pDevice)
{
    // The volume's own device: its boot sector is sector 0.
    CNTFSTreeBuilder builder;
    builder.SetProgress(&m_Progress, &m_nCancel);
    return builder.BuildTree(0, pDevice, 0);
}

CFileSystemNode* CDelvar::BuildExt2Tree(IStorageDevice* pDevice)
{
    // The volume's own device: its primary superblock lies 1024 bytes in, at sector 2.
    CExt2TreeBuilder builder;
    builder.SetProgress(&m_Progress, &m_nCancel);
    return builder.BuildTree(pDevice, 0, 2, 0);
}

CFileSystemNode* CDelvar::BuildRawFileTree(CRawFileInfoContainer* pContainer, IStorageDevice* pDevice)
{
    return BuildRawFileTreeFromContainer(pContainer, pDevice);
}

CFileSystemNode* CDelvar::BuildUnlistedRawFileTree(CRawFileInfoContainer* pContainer, IStorageDevice* pDevice,
                                                   IIsClusterUsed* pListed)
{
    CRAWTreeBuilder builder;
    return builder.BuildTree(pDevice, pContainer != nullptr ? pContainer->GetIterator() : nullptr, pListed, 0);
}

void CDelvar::CreateCompleteScanControllers(CSearchControllerList& controllers)
{
    CreateSearchControllers(controllers, m_PartitionInfo);
}

void CDelvar::CreateWholeDiskControllers(CSearchControllerList& controllers)
{
    CreateAllSearchControllers(controllers);
}

void CDelvar::CallQuickPartitionSearch(SEARCH_DEVICE_CONTEXT* pContext, const rvdplat::DISK_GEOMETRY& geometry,
                                       CFoundPartitionList& partitions)
{
    CQuickPartitionSearch search;
    search.SetProgress(&m_Progress, &m_nCancel);
    search.Search(pContext, partitions, geometry);
}

void CDelvar::QuickSearch(COLLECTED_VOLUME& volume)
{
    IStorageDevice* pDevice = volume.pDevice;
    bool bRootUnreadable = false;
    switch (m_PartitionInfo.dwFileSystem) {
    case FILE_SYSTEM_FAT12:
    case FILE_SYSTEM_FAT16:
        m_pResultTree = BuildFatTree(pDevice, false, &bRootUnreadable);
        break;
    case FILE_SYSTEM_FAT32:
        m_pResultTree = BuildFatTree(pDevice, true, &bRootUnreadable);
        break;
    case FILE_SYSTEM_NTFS:
        m_pResultTree = BuildNtfsTree(pDevice);
        break;
    case FILE_SYSTEM_EXT2:
    case FILE_SYSTEM_EXT3:
        m_pResultTree = BuildExt2Tree(pDevice);
        break;
    default:
        return;
    }
    if (bRootUnreadable) {
        // The folders below an unreadable root or folder (or all of a volume whose boot sector
        // cannot be read) are reached only through their own entries, which the complete scan
        // of the volume finds; its tree holds everything the quick one does.
        LogInfo("Quick scan: the root folder or the boot sector cannot be read; the volume is searched as a complete "
                "scan\n");
        if (m_pResultTree != nullptr)
            DeleteFileTree(m_pResultTree);
        m_pResultTree = nullptr;
        CompleteSearch(volume);
        return;
    }
    if (m_pResultTree != nullptr) {
        BuildDeletedFilesFolder();
        HandOverUserRecordResult(false);
    }
}

bool CDelvar::BuildFoundPartitionRecord(FOUND_PARTITION* pPartition, PARTITION_INFO_EX* pRecord)
{
    m_pResultTree = BuildPartitionTree(pPartition);
    if (m_pResultTree == nullptr)
        return false;
    uint64_t ullStart = 0;
    int32_t nSecond = 0;
    m_pResultTree->GetPartitionInfo(&ullStart, &nSecond);
    *pRecord = MakeWholeDiskRecord(static_cast<DWORD>(m_pResultTree->GetFileSystemKind()), pPartition->ullStartSector,
                                   static_cast<WORD>(nSecond));
    // Built over the found partition's window: its sectors count from the partition's start.
    pRecord->dwTreeDevice = PARTITION_TREE_ON_FOUND_PARTITION;
    return true;
}

CFileSystemNode* CDelvar::BuildPartitionTree(FOUND_PARTITION* pPartition)
{
    if (pPartition == nullptr || pPartition->pDevice == nullptr)
        return nullptr;
    switch (pPartition->nFileSystemKind) {
    case FILE_SYSTEM_FAT12:
    case FILE_SYSTEM_FAT16:
        return BuildFatTree(pPartition->pDevice, false);
    case FILE_SYSTEM_FAT32:
        return BuildFatTree(pPartition->pDevice, true);
    case FILE_SYSTEM_NTFS:
        return BuildNtfsTree(pPartition->pDevice);
    case FILE_SYSTEM_EXT2:
    case FILE_SYSTEM_EXT3:
        return BuildExt2Tree(pPartition->pDevice);
    default:
        return nullptr;
    }
}

void CDelvar::IntelligentSearch(IStorageDevice* pDevice, CSearchedPartitionInfoList& candidates,
                                const CSearchControllerList& controllers)
{
    {
        CIntelligentSearchController search;
        search.SetDevice(pDevice);
        for (IFileSystemSearchController* pController : controllers)
            search.AddController(pController);
        search.Run(&m_Progress, &m_nCancel);
    }
    for (IFileSystemSearchController* pController : controllers) {
        try {
            pController->CollectSearchedPartitions(&candidates);
        } catch (...) {
            LogInfo("IntelligentSearch: a search controller failed to hand over its candidates");
        }
    }
    // A controller may hand over an empty slot; nothing downstream expects one.
    candidates.erase(std::remove(candidates.begin(), candidates.end(), nullptr), candidates.end());
    ScoreCandidates(candidates);
    SortCandidatesByScore(candidates);
    // A first choice by score alone; BuildCandidateResults chooses again as it builds the trees
    // (the reason is given there).
    SelectCandidates(candidates, pDevice != nullptr ? pDevice->GetTotalSectors() : 0);
}

void CDelvar::CompleteSearch(COLLECTED_VOLUME& volume)
{
    CBlockScanResources scan;
    CreateCompleteScanControllers(scan.Controllers);
    scan.pContainer = new CRawFileInfoContainer();
    GiveRawFileInfoContainer(scan.Controllers, scan.pContainer);
    IntelligentSearch(volume.pDevice, scan.Candidates, scan.Controllers);

    const bool bScanRaw = GetEngineSettings()->m_bScanRaw != 0;
    if (IsCancelled() && scan.Candidates.empty() && !bScanRaw) {
        SetProgressTitle("Canceling");
        return;
    }
    // The user's cancel ends the block scan only: what it found is still turned into trees.
    m_nCancel.store(0);

    if (scan.Candidates.empty()) {
        if (bScanRaw) {
            m_pResultTree = BuildRawFileTree(scan.pContainer, volume.pDevice);
            if (m_pResultTree != nullptr) {
                BuildDeletedFilesFolder();
                HandOverUserRecordResult(false);
            }
        }
        return;
    }
    BuildCandidateResults(scan.Controllers, scan.Candidates, volume.pDevice, false, nullptr, nullptr);
}

bool CDelvar::BuildCandidateEntry(const CSearchControllerList& controllers, CSearchedPartitionInfo* pCandidate,
                                  IStorageDevice* pDevice, int32_t nIndex, bool bWholeDisk, PARTITION_INFO_EX* pRecord,
                                  bool* pbEmptyFileSystem)
{
    m_pResultTree = BuildCandidateTree(controllers, pCandidate, pDevice, nIndex, 0, &m_Progress, &m_nCancel);
    // A candidate without a tree still uses up its position and its index. A tree without a file
    // (a file system made anew over the one whose files the disk still holds) claims nothing
    // either: the stretch stays open for a candidate that lists files there.
    if (m_pResultTree != nullptr && !HoldsAnyFile(m_pResultTree)) {
        ReleaseTrees();
        *pbEmptyFileSystem = true;
    }
    if (m_pResultTree == nullptr)
        return false;
    uint64_t ullStart = 0;
    int32_t nSecond = 0;
    m_pResultTree->GetPartitionInfo(&ullStart, &nSecond);
    const DWORD dwKind = static_cast<DWORD>(m_pResultTree->GetFileSystemKind());
    if (bWholeDisk) {
        *pRecord = MakeWholeDiskRecord(dwKind, ullStart, static_cast<WORD>(nSecond));
        pRecord->dwTreeDevice = PARTITION_TREE_ON_DISK;
    } else {
        *pRecord = MakeFoundInPartitionRecord(m_PartitionInfo, dwKind, ullStart, nSecond);
    }
    return true;
}

void CDelvar::BuildCandidateResults(const CSearchControllerList& controllers, CSearchedPartitionInfoList& candidates,
                                    IStorageDevice* pDevice, bool bWholeDisk, CFoundPartitionList* pFound,
                                    CRawFileInfoContainer* pContainer)
{
    // The partitions that the search at cylinder boundaries found join the candidates: one that
    // no controller found is tried after the scored candidates, with the quick reader over its
    // own window, as the only tree there is.
    CCandidateEntries entries(candidates, pFound, pDevice);
    const size_t nEntries = entries.Count();
    const int32_t nLimit = PartitionLimit(nEntries);
    rvd::ProgressSetPhase(&m_Progress, 0);
    // The non-overlapping selection, made as the trees are built: the candidates are taken in
    // score order, and one whose sectors overlap a tree already listed is passed over, so one
    // stretch of the device is never listed as two file systems of different geometry. A
    // candidate whose tree cannot be built (its evidence does not hold together) claims nothing,
    // and the next best one of that stretch gets its turn.
    // The marks an earlier choice left are cleared first (ClearSelection says why).
    entries.ClearSelection();
    PARTITION_LIMIT_TOTALS totals;
    totals.nLimit = GetEngineSettings()->m_nPartitionMaxlimit;
    bool bEmptyFileSystem = false;
    size_t n = 0;
    for (; n < nEntries && totals.nTried < nLimit; ++n) {
        if (!entries.IsOpen(n))
            continue;
        const int32_t i = totals.nTried++;
        PARTITION_INFO_EX record;
        if (entries.IsCandidate(n)) {
            if (!BuildCandidateEntry(controllers, entries.Candidate(n), pDevice, i, bWholeDisk, &record,
                                     &bEmptyFileSystem))
                continue;
        } else {
            if (!BuildFoundPartitionRecord(entries.Unmatched(n), &record))
                continue;
        }
        entries.Claim(n);
        ++totals.nBuilt;
        BuildDeletedFilesFolder();
        HandOverResult(record, i, i == 0 ? 1 : 0);
    }
    // What the limit left out: the candidates past it that would still have been open, each
    // stretch counted once (as if its tree had been listed).
    for (; n < nEntries; ++n) {
        if (!entries.IsOpen(n))
            continue;
        ++totals.nLeftOut;
        entries.Claim(n);
    }
    totals.nCandidates = totals.nTried + totals.nLeftOut;
    if (bWholeDisk && pContainer != nullptr && GetEngineSettings()->m_bScanRaw != 0 && totals.nTried < INT32_MAX)
        HandOverUnlistedCarvedFiles(pContainer, pDevice, entries.Listed(), totals.nTried);
    if (bEmptyFileSystem && m_nResultsHandedOver == 0)
        SayEmptyFileSystems(&m_Progress);
    ReportPartitionLimit(totals);
}

void CDelvar::DiskSearch(SEARCH_DEVICE_CONTEXT* pContext, CDiskDevice* pDisk)
{
    rvdplat::DISK_GEOMETRY geometry;
    memset(&geometry, 0, sizeof(geometry));
    pDisk->GetGeometry(&geometry);

    CFoundPartitionsHolder found;
    CallQuickPartitionSearch(pContext, geometry, found.Partitions);

    const CGlobalAdvanceSettingData* pSettings = GetEngineSettings();
    const bool bFullScan = pSettings->m_nDiskFullScan != 0;
    LogInfo(found.Partitions.empty() ? "Disk scan CallQuickPartitionSearch find no partitions!"
                                     : "Disk scan CallQuickPartitionSearch find partitions!");
    if (IsCancelled() && !found.Partitions.empty()) {
        // Cancelled during the partition search with partitions found: no block scan follows,
        // and the trees are built as far as the readers go, the flag still set.
        BuildFoundPartitionResults(found.Partitions);
        return;
    }
    if (found.Partitions.empty() && !bFullScan) {
        // Nothing was read beyond the partition boundaries: say why, not just that nothing was found.
        LogInfo("Disk scan: no lost partition found, and the full scan of the disk is turned off");
        rvd::ProgressSetStatus(&m_Progress, PROGRESS_STATUS_BLOCK_SCAN_OFF);
        return;
    }
    // The cancel of the partition search alone is dropped when the block scan follows.
    m_nCancel.store(0);

    // The block scan reads the whole disk whether or not partitions were found: it finds the
    // file systems off the cylinder grid, the folders and records that make the found ones'
    // trees complete, and the carved files, all in one pass.
    CBlockScanResources scan;
    CreateWholeDiskControllers(scan.Controllers);
    scan.pContainer = new CRawFileInfoContainer();
    GiveRawFileInfoContainer(scan.Controllers, scan.pContainer);
    IntelligentSearch(pContext->m_pDevice, scan.Candidates, scan.Controllers);

    const bool bScanRaw = pSettings->m_bScanRaw != 0;
    if (IsCancelled() && scan.Candidates.empty() && found.Partitions.empty() && !bScanRaw) {
        SetProgressTitle("Canceling");
        return;
    }
    m_nCancel.store(0);
    if (scan.Candidates.empty() && found.Partitions.empty()) {
        if (bScanRaw) {
            m_pResultTree = BuildRawFileTree(scan.pContainer, pContext->m_pDevice);
            if (m_pResultTree != nullptr) {
                BuildDeletedFilesFolder();
                HandOverUserRecordResult(true);
            }
        }
        return;
    }
    BuildCandidateResults(scan.Controllers, scan.Candidates, pContext->m_pDevice, true, &found.Partitions,
                          scan.pContainer);
}

void CDelvar::BuildFoundPartitionResults(CFoundPartitionList& partitions)
{
    const int32_t nLimit = PartitionLimit(partitions.size());
    rvd::ProgressSetPhase(&m_Progress, 0);
    PARTITION_LIMIT_TOTALS totals;
    totals.nLimit = GetEngineSettings()->m_nPartitionMaxlimit;
    totals.nCandidates = static_cast<int32_t>(partitions.size());
    totals.nTried = nLimit;
    totals.nLeftOut = totals.nCandidates - nLimit;
    for (int32_t i = 0; i < nLimit; ++i) {
        PARTITION_INFO_EX record;
        if (!BuildFoundPartitionRecord(partitions[i], &record))
            continue;
        ++totals.nBuilt;
        BuildDeletedFilesFolder();
        HandOverResult(record, i, i == 0 ? 1 : 0);
    }
    ReportPartitionLimit(totals);
}
