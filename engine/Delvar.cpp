#include "Delvar.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "Charset.h"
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
#include "IOmbrel.h"
#include "IStorageDevice.h"
#include "PartitionLimitNote.h"
#include "ext2/Ext2SearchController.h"
#include "fat/FATSearchController.h"
#include "ntfs/NTFSSearchController.h"
#include "ntfs/NTFSTreeBuilder.h"
#include "ProgressRecord.h"
#include "RAWFileProperties.h"
#include "RAWSearchController.h"
#include "RAWTreeBuilder.h"
#include "RawFileInfo.h"
#include "ResultStoreModule.h"
#include "Veskel.h"
#include "WideText.h"

const char* const DELETED_FILES_FOLDER_NAME = "Deleted Files";

namespace {

// Bus type of a USB disk in the storage descriptor.
const uint32_t kBusTypeUsb = 7;
// Heads assumed when the drive geometry cannot be read.
const int32_t kDefaultHeads = 255;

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

char UpperLetter(char chLetter)
{
    return chLetter >= 'a' && chLetter <= 'z' ? static_cast<char>(chLetter - 'a' + 'A') : chLetter;
}

// Whether a collected volume is the one a partition record names. A disk volume is named by its
// first member's disk number and start and by its length; a floppy lies on no physical disk, so
// its record carries the no-disk number and the floppy is named by its drive letter instead.
bool IsRecordedVolume(const COLLECTED_VOLUME& volume, const CDiskDeviceList& disks, const PARTITION_INFO_EX& record)
{
    const COLLECTED_MEMBER& member = volume.Members[0];
    if (volume.pDevice == nullptr)
        return false;
    if (record.dwDiskNumber == OMBREL_NO_DISK) {
        if (volume.bFloppy == 0 || member.pDisk != nullptr || record.chDriveLetter == 0 ||
            UpperLetter(volume.chDriveLetter) != UpperLetter(record.chDriveLetter))
            return false;
    } else {
        if (member.pDisk == nullptr)
            return false;
        const bool bOnDisk = std::any_of(disks.begin(), disks.end(), [&](CDiskDevice* pDisk) {
            return static_cast<IStorageDevice*>(pDisk) == member.pDisk &&
                   pDisk->GetDiskNumber() == static_cast<int>(record.dwDiskNumber);
        });
        if (!bOnDisk)
            return false;
    }
    if (member.ullStartSector != record.ullStartSector)
        return false;
    return record.dwWholeDisk != 0 || volume.pDevice->GetTotalSectors() == record.ullTotalSectors;
}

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

} // namespace

// ----- controller factories ---------------------------------------------------------------------

CControllerKindList SelectSearchControllerKinds(int32_t nFileSystemType, DWORD dwPartitionFileSystem, int32_t bScanRaw)
{
    CControllerKindList kinds;
    switch (nFileSystemType) {
    case 0:
        switch (dwPartitionFileSystem) {
        case 0:
        case 1:
        case 2:
            kinds = {CONTROLLER_KIND_FAT};
            break;
        case 3:
            kinds = {CONTROLLER_KIND_NTFS};
            break;
        case 4:
        case 5:
            kinds = {CONTROLLER_KIND_EXT2};
            break;
        default:
            kinds = {CONTROLLER_KIND_FAT, CONTROLLER_KIND_NTFS, CONTROLLER_KIND_EXT2};
            break;
        }
        break;
    case 1:
        kinds = {CONTROLLER_KIND_NTFS};
        break;
    case 2:
        kinds = {CONTROLLER_KIND_FAT};
        break;
    case 3:
        kinds = {CONTROLLER_KIND_EXT2};
        break;
    case 4:
        kinds = {CONTROLLER_KIND_FAT, CONTROLLER_KIND_NTFS, CONTROLLER_KIND_EXT2};
        break;
    default:
        break;
    }
    if (bScanRaw != 0)
        kinds.push_back(CONTROLLER_KIND_RAW);
    return kinds;
}

CControllerKindList SelectAllSearchControllerKinds(int32_t bScanRaw)
{
    CControllerKindList kinds;
    kinds.reserve(4);
    kinds.push_back(CONTROLLER_KIND_FAT);
    kinds.push_back(CONTROLLER_KIND_NTFS);
    kinds.push_back(CONTROLLER_KIND_EXT2);
    if (bScanRaw != 0)
        kinds.push_back(CONTROLLER_KIND_RAW);
    return kinds;
}

IFileSystemSearchController* NewSearchController(SEARCH_CONTROLLER_KIND eKind)
{
    switch (eKind) {
    case CONTROLLER_KIND_FAT:
        return new CFATSearchController();
    case CONTROLLER_KIND_EXT2:
        return new CEXT2SearchController();
    case CONTROLLER_KIND_NTFS:
        return new CNTFSSearchController();
    case CONTROLLER_KIND_RAW:
        return new CRAWSearchController();
    default:
        return nullptr;
    }
}

static void AppendControllers(CSearchControllerList& controllers, const CControllerKindList& kinds)
{
    for (SEARCH_CONTROLLER_KIND eKind : kinds) {
        if (IFileSystemSearchController* pController = NewSearchController(eKind))
            controllers.push_back(pController);
    }
}

void CreateSearchControllers(CSearchControllerList& controllers, const PARTITION_INFO_EX& partition)
{
    const CGlobalAdvanceSettingData* pSettings = GetEngineSettings();
    AppendControllers(controllers, SelectSearchControllerKinds(pSettings->m_nFileSystemType, partition.dwFileSystem,
                                                               pSettings->m_bScanRaw));
}

void CreateAllSearchControllers(CSearchControllerList& controllers)
{
    AppendControllers(controllers, SelectAllSearchControllerKinds(GetEngineSettings()->m_bScanRaw));
}

void DeleteSearchControllers(CSearchControllerList& controllers)
{
    for (IFileSystemSearchController* pController : controllers)
        delete pController;
    controllers.clear();
}

void DeleteSearchedPartitions(CSearchedPartitionInfoList& candidates)
{
    for (CSearchedPartitionInfo* pCandidate : candidates)
        delete pCandidate;
    candidates.clear();
}

CFileSystemNode* BuildRawFileTreeFromContainer(CRawFileInfoContainer* pContainer, IStorageDevice* pDevice)
{
    // A carving-only result: no file system was read, so no cluster is known to be in use. This
    // build shows no progress and cannot be cancelled.
    CRAWTreeBuilder builder;
    return builder.BuildTree(pDevice, pContainer != nullptr ? pContainer->GetIterator() : nullptr, nullptr, 0);
}

// ----- the engine object ------------------------------------------------------------------------

CDelvar::CDelvar()
    : m_nMode(0), m_bInitialized(0), m_pResultTree(nullptr), m_pDeletedFilesTree(nullptr), m_nCancel(0),
      m_nStatusWord(0), m_pResultStore(nullptr), m_nResultsHandedOver(0)
{
    memset(&m_PartitionInfo, 0, sizeof(m_PartitionInfo));
    memset(&m_DiskInfo, 0, sizeof(m_DiskInfo));
    memset(&m_Progress, 0, sizeof(m_Progress));
}

CDelvar::~CDelvar()
{
    ReleaseTrees();
    CDelvar::UnloadResultStore();
    m_pResultStore = nullptr;
}

CDelvar* CDelvar::GetInstance()
{
    static CDelvar s_Engine;
    return &s_Engine;
}

ICorrand* CDelvar::LoadResultStore()
{
    return LoadResultStoreModule();
}

void CDelvar::UnloadResultStore()
{
    UnloadResultStoreModule();
}

int32_t CDelvar::Init(const DISK_INFO_EX* pDisk, const PARTITION_INFO_EX* pPartition, int32_t nMode, int32_t nReserved)
{
    (void)nReserved;
    m_bInitialized = 0;
    m_nMode = nMode;
    if (pDisk != nullptr)
        memcpy(&m_DiskInfo, pDisk, sizeof(m_DiskInfo));
    if (pPartition != nullptr)
        memcpy(&m_PartitionInfo, pPartition, sizeof(m_PartitionInfo));
    m_pResultStore = LoadResultStore();
    if (m_pResultStore == nullptr)
        return DELVAR_NOT_INITIALIZED;
    m_bInitialized = 1;
    return DELVAR_SUCCESS;
}

void CDelvar::Reserved(int32_t nReserved1, int32_t nReserved2)
{
    (void)nReserved1;
    (void)nReserved2;
}

int32_t CDelvar::Cancel()
{
    m_nCancel.store(1);
    return 0;
}

void CDelvar::GetProgress(SEARCH_PROGRESS* pProgress, int32_t anStatus[2])
{
    if (pProgress != nullptr)
        rvd::ProgressCopy(pProgress, &m_Progress);
    if (anStatus != nullptr) {
        anStatus[0] = m_nCancel.load();
        anStatus[1] = m_nStatusWord;
    }
}

void CDelvar::SetProgressTitle(const char* pszTitle)
{
    rvd::ProgressSetTitle(&m_Progress, pszTitle);
}

int32_t CDelvar::Search()
{
    if (m_bInitialized == 0)
        return DELVAR_NOT_INITIALIZED;

    ReleaseTrees();
    m_nCancel.store(0);
    m_nResultsHandedOver = 0;
    rvd::ProgressSetFilesFound(&m_Progress, 0);
    rvd::ProgressSetPercent(&m_Progress, 0);
    rvd::ProgressSetStatus(&m_Progress, 0);
    PARTITION_LIMIT_TOTALS noTotals;
    noTotals.nLimit = GetEngineSettings()->m_nPartitionMaxlimit;
    SetPartitionLimitTotals(noTotals);

    CDeviceCollection collection;
    collection.Collect();

    COLLECTED_VOLUME* pVolume = nullptr;
    if (m_nMode == SCAN_MODE_QUICK || m_nMode == SCAN_MODE_COMPLETE) {
        for (COLLECTED_VOLUME& volume : collection.GetVolumes()) {
            if (IsRecordedVolume(volume, collection.GetDisks(), m_PartitionInfo)) {
                pVolume = &volume;
                break;
            }
        }
        if (pVolume == nullptr) {
            LogInfo("Search: partition at sector %llu of disk %u not found",
                    static_cast<unsigned long long>(m_PartitionInfo.ullStartSector), m_PartitionInfo.dwDiskNumber);
            return DELVAR_PARTITION_NOT_FOUND;
        }
    }

    rvd::ProgressSetPercent(&m_Progress, 1);

    bool bDeviceNotFound = false;
    try {
        switch (m_nMode) {
        case SCAN_MODE_QUICK:
            QuickSearch(*pVolume);
            break;
        case SCAN_MODE_COMPLETE:
            CompleteSearch(*pVolume);
            break;
        case SCAN_MODE_WHOLE_DISK: {
            SEARCH_DEVICE_CONTEXT context;
            memset(&context, 0, sizeof(context));
            CDiskDevice* pDisk = nullptr;
            if (FindSearchDevice(collection, &context, &pDisk) != 0)
                bDeviceNotFound = true;
            else
                DiskSearch(&context, pDisk);
            break;
        }
        default:
            break;
        }
    } catch (const std::exception& e) {
        LogInfo("Search ended by an exception: %s", e.what());
    } catch (...) {
        LogInfo("Search ended by an exception");
    }

    ReleaseTrees();
    collection.Release();

    if (bDeviceNotFound)
        return DELVAR_DEVICE_NOT_FOUND;
    if (m_nResultsHandedOver > 0)
        return DELVAR_SUCCESS;
    return IsCancelled() ? DELVAR_CANCELLED : DELVAR_NOTHING_FOUND;
}

int32_t CDelvar::FindSearchDevice(CDeviceCollection& collection, SEARCH_DEVICE_CONTEXT* pContext, CDiskDevice** ppDisk)
{
    CDiskDevice* pDisk = nullptr;
    for (CDiskDevice* pCandidate : collection.GetDisks()) {
        if (pCandidate->GetDiskNumber() == static_cast<int>(m_DiskInfo.dwDiskNumber)) {
            pDisk = pCandidate;
            break;
        }
    }
    if (pDisk == nullptr) {
        LogInfo("Disk scan: disk %u not found", m_DiskInfo.dwDiskNumber);
        return DELVAR_DEVICE_NOT_FOUND;
    }
    DISK_DEVICE_DESCRIPTION description;
    memset(&description, 0, sizeof(description));
    const bool bDescribed = pDisk->GetDeviceDescription(&description);
    pContext->m_bUsb = bDescribed && description.nBusType == kBusTypeUsb ? 1 : 0;
    pContext->m_pDevice = pDisk;
    pContext->m_pDevice2 = pDisk;
    pContext->m_nHeads = pDisk->GetTracksPerCylinder();
    if (pContext->m_nHeads <= 0)
        pContext->m_nHeads = kDefaultHeads;
    pContext->m_nReserved = 0;
    const std::string strDescription = FormatDiskDescription(description.szVendorId, description.szProductId,
                                                             description.szBusTypeName, std::string::npos);
    rvd::CopyWideText(pContext->m_szDescription, rvd::Utf8ToUtf16(strDescription));
    *ppDisk = pDisk;
    return 0;
}

CFileSystemNode* CDelvar::BuildFatTree(IStorageDevice* pDevice, bool bFat32)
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
    switch (m_PartitionInfo.dwFileSystem) {
    case FILE_SYSTEM_FAT12:
    case FILE_SYSTEM_FAT16:
        m_pResultTree = BuildFatTree(pDevice, false);
        break;
    case FILE_SYSTEM_FAT32:
        m_pResultTree = BuildFatTree(pDevice, true);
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
    if (m_pResultTree != nullptr) {
        BuildDeletedFilesFolder();
        HandOverUserRecordResult(false);
    }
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

void CDelvar::BuildCandidateResults(const CSearchControllerList& controllers, CSearchedPartitionInfoList& candidates,
                                    IStorageDevice* pDevice, bool bWholeDisk, CFoundPartitionList* pFound,
                                    CRawFileInfoContainer* pContainer)
{
    // The partitions that the search at cylinder boundaries found join the candidates: one that
    // a controller found at the same start, of the same family, is that candidate (its tree is
    // the complete one, live files included); one that no controller found is tried after the
    // scored candidates, with the quick reader over its own window, as the only tree there is.
    std::vector<FOUND_PARTITION*, CEngineAllocator<FOUND_PARTITION*>> unmatched;
    if (pFound != nullptr) {
        for (FOUND_PARTITION* pPartition : *pFound) {
            const bool bMatched = std::any_of(candidates.begin(), candidates.end(), [&](const CSearchedPartitionInfo* p) {
                return p->m_ullStartSector == pPartition->ullStartSector && p->m_dScore > 0 &&
                       FileSystemFamily(p->m_nFileSystemKind) == FileSystemFamily(pPartition->nFileSystemKind);
            });
            if (bMatched)
                LogInfo("Disk scan: the partition found at sector %llu is a candidate of the block scan",
                        static_cast<unsigned long long>(pPartition->ullStartSector));
            else
                unmatched.push_back(pPartition);
        }
    }
    const size_t nEntries = candidates.size() + unmatched.size();
    const int32_t nLimit = PartitionLimit(nEntries);
    rvd::ProgressSetPhase(&m_Progress, 0);
    // The non-overlapping selection, made as the trees are built: the candidates are taken in
    // score order, and one whose sectors overlap a tree already listed is passed over, so one
    // stretch of the device is never listed as two file systems of different geometry. A
    // candidate whose tree cannot be built (its evidence does not hold together) claims nothing,
    // and the next best one of that stretch gets its turn.
    CListedSectorRanges listed(pDevice != nullptr ? pDevice->GetTotalSectors() : 0);
    for (CSearchedPartitionInfo* pCandidate : candidates)
        pCandidate->m_nSelected = 0;
    auto isOpen = [&](size_t n) {
        if (n < candidates.size())
            return listed.IsOpen(candidates[n]);
        const FOUND_PARTITION* p = unmatched[n - candidates.size()];
        return p->pDevice != nullptr && listed.IsRangeOpen(p->ullStartSector, p->pDevice->GetTotalSectors());
    };
    auto claim = [&](size_t n) {
        if (n < candidates.size()) {
            listed.Claim(candidates[n]);
            return;
        }
        const FOUND_PARTITION* p = unmatched[n - candidates.size()];
        listed.ClaimRange(p->ullStartSector, p->pDevice->GetTotalSectors());
    };
    PARTITION_LIMIT_TOTALS totals;
    totals.nLimit = GetEngineSettings()->m_nPartitionMaxlimit;
    size_t n = 0;
    for (; n < nEntries && totals.nTried < nLimit; ++n) {
        if (!isOpen(n))
            continue;
        const int32_t i = totals.nTried++;
        PARTITION_INFO_EX record;
        if (n < candidates.size()) {
            m_pResultTree = BuildCandidateTree(controllers, candidates[n], pDevice, i, 0, &m_Progress, &m_nCancel);
            // A candidate without a tree still uses up its position and its index. A tree without
            // a file (a file system made anew over the one whose files the disk still holds)
            // claims nothing either: the stretch stays open for a candidate that lists files there.
            if (m_pResultTree != nullptr && !HoldsAnyFile(m_pResultTree))
                ReleaseTrees();
            if (m_pResultTree == nullptr)
                continue;
            uint64_t ullStart = 0;
            int32_t nSecond = 0;
            m_pResultTree->GetPartitionInfo(&ullStart, &nSecond);
            const DWORD dwKind = static_cast<DWORD>(m_pResultTree->GetFileSystemKind());
            if (bWholeDisk) {
                record = MakeWholeDiskRecord(dwKind, ullStart, static_cast<WORD>(nSecond));
                record.dwTreeDevice = PARTITION_TREE_ON_DISK;
            } else {
                memset(&record, 0, sizeof(record));
                record.dwDiskNumber = m_PartitionInfo.dwDiskNumber;
                record.dwFileSystem = dwKind;
                record.ullStartSector = ullStart;
                record.wSectorsPerCluster = static_cast<WORD>(nSecond);
                record.dwBytesPerSector = m_PartitionInfo.dwBytesPerSector;
                record.dwFoundByScan = PARTITION_FOUND_BY_SCAN;
                record.ullScannedStart = m_PartitionInfo.ullStartSector;
                record.ullScannedSectors = m_PartitionInfo.ullTotalSectors;
                record.dwWholeDisk = m_PartitionInfo.dwWholeDisk;
            }
        } else {
            FOUND_PARTITION* pPartition = unmatched[n - candidates.size()];
            m_pResultTree = BuildPartitionTree(pPartition);
            if (m_pResultTree == nullptr)
                continue;
            uint64_t ullStart = 0;
            int32_t nSecond = 0;
            m_pResultTree->GetPartitionInfo(&ullStart, &nSecond);
            record = MakeWholeDiskRecord(static_cast<DWORD>(m_pResultTree->GetFileSystemKind()),
                                         pPartition->ullStartSector, static_cast<WORD>(nSecond));
            // Built over the found partition's window: its sectors count from the partition's start.
            record.dwTreeDevice = PARTITION_TREE_ON_FOUND_PARTITION;
        }
        claim(n);
        ++totals.nBuilt;
        BuildDeletedFilesFolder();
        HandOverResult(record, i, i == 0 ? 1 : 0);
    }
    // What the limit left out: the candidates past it that would still have been open, each
    // stretch counted once (as if its tree had been listed).
    for (; n < nEntries; ++n) {
        if (!isOpen(n))
            continue;
        ++totals.nLeftOut;
        claim(n);
    }
    totals.nCandidates = totals.nTried + totals.nLeftOut;
    if (bWholeDisk && pContainer != nullptr && GetEngineSettings()->m_bScanRaw != 0 && totals.nTried < INT32_MAX)
        HandOverUnlistedCarvedFiles(pContainer, pDevice, listed, totals.nTried);
    ReportPartitionLimit(totals);
}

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
    if (found.Partitions.empty() && !bFullScan)
        return;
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
        FOUND_PARTITION* pPartition = partitions[i];
        m_pResultTree = BuildPartitionTree(pPartition);
        if (m_pResultTree == nullptr)
            continue;
        uint64_t ullStart = 0;
        int32_t nSecond = 0;
        m_pResultTree->GetPartitionInfo(&ullStart, &nSecond);
        PARTITION_INFO_EX record = MakeWholeDiskRecord(static_cast<DWORD>(m_pResultTree->GetFileSystemKind()),
                                                       pPartition->ullStartSector, static_cast<WORD>(nSecond));
        // Built over the found partition's window: its sectors count from the partition's start.
        record.dwTreeDevice = PARTITION_TREE_ON_FOUND_PARTITION;
        ++totals.nBuilt;
        BuildDeletedFilesFolder();
        HandOverResult(record, i, i == 0 ? 1 : 0);
    }
    ReportPartitionLimit(totals);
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

    uint8_t abyExtra[FILE_SYSTEM_EXTRA_BLOCK_SIZE];
    m_pDeletedFilesTree->GetExtraBlock(abyExtra);
    const uint32_t nMarker = 2;
    memcpy(abyExtra + 4, &nMarker, sizeof(nMarker));
    m_pDeletedFilesTree->SetExtraBlock(abyExtra);
}

void CDelvar::HandOverResult(const PARTITION_INFO_EX& partition, int32_t nIndex, int32_t bIsFirst)
{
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
