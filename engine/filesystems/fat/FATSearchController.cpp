/*
 * Finds FAT file systems on a raw device by looking at each sector once, in increasing order, and
 * turns what it sees into scored partition candidates. SearchSectors peeks at or reads a block and
 * hands each sector that may matter to AnalyzeSector, which tests it in turn as a boot sector, as
 * the first sector of a FAT, and as a directory sector. Boot sectors make candidates keyed by the
 * sector of cluster 2 and register where their FATs should start. Directory starts confirm a
 * candidate of matching layout or propose new ones. CollectSearchedPartitions scores and hands out
 * the candidates, while the kept directory sectors feed BuildFileTree and SaveState.
 */
#include "fat/FATSearchController.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "DataStreamIO.h"
#include "IStorageDevice.h"
#include "SearchStatistics.h"
#include "StorageDeviceWithCache.h"
#include "Veskel.h"
#include "fat/ondisk/FATDBR.h"
#include "fat/ondisk/FATDirEntry.h"
#include "fat/ondisk/FATDirSectorInfo.h"
#include "fat/FATTreeBuilder.h"

using namespace DataStreamIO;

namespace {
// 16 entries of 32 bytes fill one 512-byte sector, so the entry walk in AnalyzeSector never leaves
// the sector it was given.
const size_t kEntriesPerSector = 16;
const size_t kEntryBytes = 32;

// Bounds of one FAT type: the cluster counts it may have, both ends inclusive, and how large its
// FAT must be for a given count.
struct FAT_TYPE_RULE {
    int nType;
    uint64_t ullMinClusters;
    uint64_t ullMaxClusters;
    // Half-bytes per FAT entry: the FAT of N clusters needs (factor x N + 1023) / 1024 sectors.
    uint64_t ullFactor;
};

const FAT_TYPE_RULE kFAT12 = {FAT_TYPE_FAT12, 1, 4084, 3};
const FAT_TYPE_RULE kFAT16 = {FAT_TYPE_FAT16, 4085, 65523, 4};
const FAT_TYPE_RULE kFAT32 = {FAT_TYPE_FAT32, 65524, 0x0FFFFFF3, 8};
// A boot sector with the FAT32 layout (a 32-bit FAT size, a root cluster) is FAT32 whatever its
// count of clusters: mkfs.fat -F 32 makes volumes of a few hundred, and Linux and fsck.fat read
// them as FAT32. The count decides only where no boot sector says.
const FAT_TYPE_RULE kFAT32Declared = {FAT_TYPE_FAT32, 1, 0x0FFFFFF3, 8};

// Any type other than FAT32 or FAT16 falls back to the FAT12 rule.
const FAT_TYPE_RULE& RuleOf(int nType)
{
    return nType == FAT_TYPE_FAT32 ? kFAT32 : nType == FAT_TYPE_FAT16 ? kFAT16 : kFAT12;
}

// Counts only the N data-cluster entries, rounded up to whole sectors: FAT12 with 1000 clusters
// gives (3 x 1000 + 1023) / 1024 = 3 sectors, i.e. 1500 bytes.
uint64_t FATSectorsFor(const FAT_TYPE_RULE& rule, uint64_t ullClusters)
{
    return (rule.ullFactor * ullClusters + 1023) / 1024;
}

bool InRange(const FAT_TYPE_RULE& rule, uint64_t ullClusters)
{
    return ullClusters >= rule.ullMinClusters && ullClusters <= rule.ullMaxClusters;
}

// The read-ahead cache's filter: false for every sector that AnalyzeSector passes over without
// finding anything (the same tests, without the controller's state).
bool MayHoldFATEvidence(const uint8_t* pSector)
{
    // The same early exit as AnalyzeSector, so a sector this filter drops would also have been
    // skipped there.
    if (pSector[0] == 0)
        return false;
    if (HasBootSignature(pSector, STORAGE_UNIT_BYTES) && CFATDBR(pSector, STORAGE_UNIT_BYTES).IsValid())
        return true;
    if (IsFATStartSector(pSector, STORAGE_UNIT_BYTES))
        return true;
    CFATDirSectorInfo info;
    return info.Classify(pSector, STORAGE_UNIT_BYTES);
}

} // namespace

// m_nFilterBit stays -1 until a cached device registers the filter. m_pBlock is allocated on the
// first uncached read.
CFATSearchController::CFATSearchController()
    : m_nSectorsPerRead(-1), m_pDevice(nullptr), m_ullDeviceSectors(0), m_pRawFiles(nullptr), m_pProgress(nullptr),
      m_pCancel(nullptr), m_pBlock(nullptr), m_ullBlockSectors(0), m_nFilterBit(-1)
{
}

CFATSearchController::~CFATSearchController()
{
    // The candidates are owned here until CollectSearchedPartitions hands them out. m_ExpectedFATs
    // only points into them, so both are cleared together.
    FreeCandidates();
    FreeBuffer(m_pBlock);
}

void CFATSearchController::FreeCandidates()
{
    for (auto& item : m_Candidates)
        DeleteFATSearchedPartitionInfo(item.second);
    m_Candidates.clear();
    m_ExpectedFATs.clear();
}

void CFATSearchController::SetStorageDevice(IStorageDevice* pDevice)
{
    m_pDevice = pDevice;
    // The total is kept so candidates can be cut at, or rejected past, the device's end;
    // SearchSectors asks again if it is still 0.
    m_ullDeviceSectors = pDevice != nullptr ? pDevice->GetTotalSectors() : 0;
    // Through the read-ahead cache, the sectors worth a look are marked as each block is read.
    m_nFilterBit = -1;
    // Only a cached device can mark sectors as it reads them. For any other device every sector of
    // a block is analysed.
    if (CStorageDeviceWithCache* pCache = dynamic_cast<CStorageDeviceWithCache*>(pDevice))
        m_nFilterBit = pCache->AddSectorFilter(&MayHoldFATEvidence);
}

void CFATSearchController::SetSectorsPerRead(int32_t nSectorsPerRead)
{
    m_nSectorsPerRead = nSectorsPerRead;
}

void CFATSearchController::SetRawFileInfoContainer(CRawFileInfoContainer* pContainer)
{
    m_pRawFiles = pContainer;
}

int32_t CFATSearchController::GetControllerType()
{
    return SEARCH_CONTROLLER_FAT;
}

void CFATSearchController::SetProgress(SEARCH_PROGRESS* pProgress, CANCEL_FLAG* pnCancel)
{
    m_pProgress = pProgress;
    m_pCancel = pnCancel;
}

BOOL CFATSearchController::IsSupportedFileSystem(int32_t nFileSystemKind)
{
    return nFileSystemKind >= FAT_TYPE_FAT12 && nFileSystemKind <= FAT_TYPE_FAT32;
}

int32_t CFATSearchController::SearchSectors(uint64_t ullFirstSector, uint64_t ullSectorCount,
                                            SEARCH_STATISTICS* pStatistics)
{
    // Always returns 1, even when nothing is done or a read fails.
    if (m_pDevice == nullptr || ullSectorCount == 0)
        return 1;
    if (m_ullDeviceSectors == 0)
        m_ullDeviceSectors = m_pDevice->GetTotalSectors();
    // The block scan hands out the block that its cache holds: look at it in place. Any other
    // device is read once per call, into a buffer of this controller.
    const uint8_t* pMarks = nullptr;
    const uint8_t* pData =
        CStorageDeviceWithCache::PeekIfCached(m_pDevice, ullFirstSector, ullSectorCount, m_nFilterBit, &pMarks);
    if (pData == nullptr) {
        // The buffer only grows: a block no larger than the last one reuses it.
        if (ullSectorCount > m_ullBlockSectors) {
            FreeBuffer(m_pBlock);
            m_pBlock = nullptr;
            m_ullBlockSectors = 0;
            m_pBlock =
                reinterpret_cast<uint8_t*>(AllocBuffer(static_cast<size_t>(ullSectorCount) * STORAGE_UNIT_BYTES));
            m_ullBlockSectors = ullSectorCount;
        }
        // A failed read is no evidence: it reads as zeros, and zero sectors are passed over.
        if (!m_pDevice->ReadSectors(m_pBlock, ullFirstSector, ullSectorCount))
            memset(m_pBlock, 0, static_cast<size_t>(ullSectorCount) * STORAGE_UNIT_BYTES);
        pData = m_pBlock;
    }
    // Marks are only given for a block the cache holds; the loop ends when FindMarkedSector
    // returns an index at or past the count.
    if (pMarks != nullptr) {
        // Only the sectors the cache's filter marked can hold anything.
        const uint8_t byMask = static_cast<uint8_t>(1u << m_nFilterBit);
        for (uint64_t i = FindMarkedSector(pMarks, 0, ullSectorCount, byMask); i < ullSectorCount;
             i = FindMarkedSector(pMarks, i + 1, ullSectorCount, byMask))
            AnalyzeSector(ullFirstSector + i, pData + i * STORAGE_UNIT_BYTES, pStatistics);
        return 1;
    }
    for (uint64_t i = 0; i < ullSectorCount; ++i)
        AnalyzeSector(ullFirstSector + i, pData + i * STORAGE_UNIT_BYTES, pStatistics);
    return 1;
}

void CFATSearchController::AnalyzeSector(uint64_t ullSector, const uint8_t* pSector, SEARCH_STATISTICS* pStatistics)
{
    // A sector whose first byte is 0 cannot start a boot sector, a FAT or a directory sector, so
    // it is skipped before any test.
    if (pSector[0] == 0)
        return;
    // The order matters: a sector taken as a boot sector is not also looked at as a FAT start or a
    // directory.
    if (HasBootSignature(pSector, STORAGE_UNIT_BYTES) && AnalyzeBootSector(ullSector, pSector)) {
        DebugTrace("Found a valid DBR at sector:%" PRId64, static_cast<int64_t>(ullSector));
        if (pStatistics != nullptr)
            ++pStatistics->FATBootRecords;
        return;
    }
    // Only sectors where some boot candidate expects a FAT set flags; any other FAT start just
    // prunes expectations.
    if (IsFATStartSector(pSector, STORAGE_UNIT_BYTES)) {
        NoteFATStart(ullSector);
        return;
    }
    CFATDirSectorInfo info;
    if (!info.Classify(pSector, STORAGE_UNIT_BYTES))
        return;
    // A continuation sector keeps both cluster fields at FAT_DIR_SECTOR_NO_CLUSTER, which the
    // saved record and the tree build rely on.
    FAT_DIR_SECTOR record = {ullSector, FAT_DIR_SECTOR_NO_CLUSTER, FAT_DIR_SECTOR_NO_CLUSTER};
    // "." names the folder's own first cluster, which is 2 or more; a smaller one names no
    // data cluster, so the sector is kept as a part of some directory and proposes nothing.
    if (info.m_nKind == FAT_DIR_SECTOR_FIRST && info.m_nDotCluster >= FAT_FIRST_DATA_CLUSTER) {
        DebugTrace("Found a valid first dir entry at sector:%" PRId64, static_cast<int64_t>(ullSector));
        MatchDirectory(ullSector, info.m_nDotCluster);
        if (pStatistics != nullptr)
            ++pStatistics->FATFolders;
        record.nDotCluster = info.m_nDotCluster;
        record.nDotDotCluster = info.m_nDotDotCluster;
    } else {
        if (pStatistics != nullptr)
            ++pStatistics->FATFolderParts;
        DebugTrace("Found a valid part dir entry at sector:%" PRId64, static_cast<int64_t>(ullSector));
    }
    // A sector already recorded keeps its first record; emplace does not overwrite it.
    m_DirSectors.emplace(ullSector, record);
    if (pStatistics != nullptr && info.m_nEntryCount > 0)
        pStatistics->TotalFilesFound += static_cast<uint64_t>(info.m_nEntryCount);

    // Named files, for the check against carved files: the clusters are the entries' own.
    CFATDirEntry entry;
    // The walk stops at the first entry that is not valid, so entries after a gap in the sector
    // are not listed.
    for (size_t i = 0; i < kEntriesPerSector; ++i) {
        entry.Attach(pSector + i * kEntryBytes);
        if (!entry.IsValid(false))
            break;
        if (entry.IsLongNameEntry() || entry.IsDirectory() || entry.IsVolumeLabel())
            continue;
        const std::string strName = entry.GetShortName(false);
        // The length has to fit the uint8_t handed to AddTypedFileEntry, hence the 255 limit.
        if (strName.empty() || strName.size() > 255)
            continue;
        AddTypedFileEntry(m_TypedFiles, strName.c_str(), static_cast<uint8_t>(strName.size()), entry.GetFirstCluster(),
                          ullSector);
    }
}

// Returns true when the sector gave at least one candidate, either as a primary boot sector or as
// a FAT32 backup copy.
bool CFATSearchController::AnalyzeBootSector(uint64_t ullSector, const uint8_t* pSector)
{
    CFATDBR dbr(pSector, STORAGE_UNIT_BYTES);
    if (!dbr.IsValid())
        return false;
    bool bMade = false;
    if (CFATSearchedPartitionInfo* pPrimary = CandidateFromBootSector(ullSector, dbr, false)) {
        AddCandidate(pPrimary, true);
        bMade = true;
    }
    // FAT32 keeps a copy of its boot sector six (logical) sectors in: this one may be that copy.
    const uint64_t ullBackupOffset = GetFAT32BackupBootOffset(dbr.GetSectorScale());
    // Taken as a backup, the sector places the partition start that many sectors lower. The
    // primary, lower on the disk, was scanned first; when it made a candidate with the same data
    // start and cluster size, that candidate only gains the backup flag.
    if (dbr.GetFATType() == FAT_TYPE_FAT32 && ullSector >= ullBackupOffset) {
        if (CFATSearchedPartitionInfo* pBackup = CandidateFromBootSector(ullSector - ullBackupOffset, dbr, true)) {
            bMade = true;
            if (CFATSearchedPartitionInfo* pKnown =
                    FindCandidate(pBackup->m_ullEvidenceSector, pBackup->m_bySectorsPerCluster)) {
                pKnown->AddFlags(FAT_EVIDENCE_BACKUP_FAT32);
                DeleteFATSearchedPartitionInfo(pBackup);
            } else {
                AddCandidate(pBackup, true);
            }
        }
    }
    return bMade;
}

CFATSearchedPartitionInfo* CFATSearchController::CandidateFromBootSector(uint64_t ullStart, const CFATDBR& dbr,
                                                                         bool bBackup)
{
    // A start past the device's end gives no candidate, and the subtraction below cannot wrap.
    if (ullStart >= m_ullDeviceSectors)
        return nullptr;
    // A boot sector that claims more than the device holds gives a candidate cut at its end.
    uint64_t ullLength = dbr.GetTotalSectors();
    if (ullLength > m_ullDeviceSectors - ullStart)
        ullLength = m_ullDeviceSectors - ullStart;
    const int nType = dbr.GetFATType();
    // A declared FAT32 layout is checked with the lower bound of 1 cluster, so small FAT32 volumes
    // are kept.
    const FAT_TYPE_RULE& rule = nType == FAT_TYPE_FAT32 ? kFAT32Declared : RuleOf(nType);
    const uint64_t ullReserved = dbr.GetReservedSectors();
    const uint64_t ullPerFAT = dbr.GetSectorsPerFAT();
    const uint64_t ullPerCluster = dbr.GetSectorsPerCluster();
    // Sectors per cluster of 0 would divide by zero below. More than 0xFFFF reserved sectors would
    // not fit m_wReservedSectors.
    if (ullPerCluster == 0 || ullReserved > 0xFFFF)
        return nullptr;
    uint64_t ullRootInfo = 0;
    // Example: start 2048, 32 reserved, two FATs of 1000 sectors give cluster 2 at sector 4080.
    // FAT12/16 add their root area after that.
    uint64_t ullData = ullStart + ullReserved + static_cast<uint64_t>(dbr.GetFATCount()) * ullPerFAT;
    if (nType == FAT_TYPE_FAT32) {
        ullRootInfo = dbr.GetRootCluster();
    } else {
        ullRootInfo = dbr.GetRootDirSectors();
        ullData += ullRootInfo;
    }
    const uint64_t ullEnd = ullStart + ullLength;
    if (ullEnd <= ullData)
        return nullptr;
    // Continuing the example, length 1,000,000 and 8 sectors per cluster: (1,002,048 - 4080) / 8 =
    // 124,746 clusters, inside the FAT32 range. They need (8 x 124,746 + 1023) / 1024 = 975 FAT
    // sectors, and 1000 are declared, so the candidate stands.
    const uint64_t ullClusters = (ullEnd - ullData) / ullPerCluster;
    if (!InRange(rule, ullClusters) || ullPerFAT < FATSectorsFor(rule, ullClusters))
        return nullptr;
    // For FAT32 the root cluster the boot sector names must lie within the clusters counted.
    if (nType == FAT_TYPE_FAT32 && ullClusters < ullRootInfo)
        return nullptr;

    CFATSearchedPartitionInfo* pCandidate = CreateFATSearchedPartitionInfo();
    pCandidate->m_nFileSystemKind = nType;
    pCandidate->m_bySectorsPerCluster = static_cast<uint8_t>(ullPerCluster);
    // The evidence sector is the data start; it is both the key in m_Candidates and what
    // FindCandidate and MatchDirectory compare with.
    pCandidate->m_ullEvidenceSector = ullData;
    pCandidate->m_ullStartSector = ullStart;
    pCandidate->m_ullSectorCount = ullLength;
    pCandidate->m_wReservedSectors = static_cast<uint16_t>(ullReserved);
    pCandidate->m_nSectorsPerFAT = static_cast<uint32_t>(ullPerFAT);
    pCandidate->m_nClusterCount = static_cast<uint32_t>(ullClusters);
    pCandidate->m_nRootInfo = static_cast<uint32_t>(ullRootInfo);
    pCandidate->m_ullRawFileMatches = 0;
    pCandidate->m_ullRecordMatches = 0;
    if (!bBackup)
        pCandidate->AddFlags(nType == FAT_TYPE_FAT32   ? FAT_EVIDENCE_BOOT_FAT32
                             : nType == FAT_TYPE_FAT16 ? FAT_EVIDENCE_BOOT_FAT16
                                                       : FAT_EVIDENCE_BOOT_FAT12);
    else
        pCandidate->AddFlags(FAT_EVIDENCE_BACKUP_FAT32);
    return pCandidate;
}

void CFATSearchController::AddCandidate(CFATSearchedPartitionInfo* pCandidate, bool bExpectFATs)
{
    // Several candidates may share a data start. They are told apart by cluster size in
    // FindCandidate.
    m_Candidates.emplace(pCandidate->m_ullEvidenceSector, pCandidate);
    // Only boot-sector candidates expect FATs; a candidate made from a directory never gets a FAT
    // flag.
    if (!bExpectFATs)
        return;
    // FAT1 right after the reserved sectors and FAT2 right after FAT1; both keys point to the same
    // candidate.
    const uint64_t ullFAT1 = pCandidate->m_ullStartSector + pCandidate->m_wReservedSectors;
    m_ExpectedFATs.emplace(ullFAT1, pCandidate);
    m_ExpectedFATs.emplace(ullFAT1 + pCandidate->m_nSectorsPerFAT, pCandidate);
}

CFATSearchedPartitionInfo* CFATSearchController::FindCandidate(uint64_t ullDataSector, uint32_t nPerCluster) const
{
    const auto range = m_Candidates.equal_range(ullDataSector);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second->m_bySectorsPerCluster == nPerCluster)
            return it->second;
    }
    return nullptr;
}

void CFATSearchController::NoteFATStart(uint64_t ullSector)
{
    const auto range = m_ExpectedFATs.equal_range(ullSector);
    for (auto it = range.first; it != range.second; ++it) {
        CFATSearchedPartitionInfo* pCandidate = it->second;
        // The sector may be FAT1 of one candidate and FAT2 of another, so each entry is checked
        // against both.
        const uint64_t ullFAT1 = pCandidate->m_ullStartSector + pCandidate->m_wReservedSectors;
        if (ullSector == ullFAT1)
            pCandidate->AddFlags(FAT_EVIDENCE_FAT1_SEEN | FAT_EVIDENCE_FAT1_USABLE);
        if (ullSector == ullFAT1 + pCandidate->m_nSectorsPerFAT)
            pCandidate->AddFlags(FAT_EVIDENCE_FAT2_SEEN | FAT_EVIDENCE_FAT2_USABLE);
    }
    // The scan only moves upwards: expectations at or below this sector can no longer be met.
    m_ExpectedFATs.erase(m_ExpectedFATs.begin(), m_ExpectedFATs.upper_bound(ullSector));
}

void CFATSearchController::MatchDirectory(uint64_t ullSector, uint32_t nDotCluster)
{
    // Cluster N lies N - 2 clusters past the data start, so for cluster size k the data start is
    // the sector minus k x (N - 2). Example: sector 10,000 with "." at cluster 102 tries 9900,
    // 9800, 9600, 9200, 8400, 6800 and 3600 for k from 1 to 64; k = 128 is skipped because 100
    // clusters of 128 would reach below sector 0.
    const uint64_t ullIndex = static_cast<uint64_t>(nDotCluster) - FAT_FIRST_DATA_CLUSTER;
    uint32_t aTried[8];
    size_t nTried = 0;
    // Cluster sizes 1 to 128 in powers of two: at most 8 values, the size of aTried.
    for (uint32_t k = 1; k <= 128; k <<= 1) {
        if (ullIndex > ullSector / k)
            continue;
        const uint64_t ullData = ullSector - k * ullIndex;
        aTried[nTried++] = k;
        // The first matching candidate is confirmed and nothing new is proposed.
        if (CFATSearchedPartitionInfo* pCandidate = FindCandidate(ullData, k)) {
            pCandidate->AddFlags(FAT_EVIDENCE_DIRECTORY);
            ++pCandidate->m_ullRecordMatches;
            return;
        }
    }
    // Without a match, a new candidate is proposed for every cluster size that fitted, and later
    // directory starts decide between them.
    for (size_t i = 0; i < nTried; ++i) {
        if (CFATSearchedPartitionInfo* pCandidate = CandidateFromDirectory(ullSector, nDotCluster, aTried[i]))
            AddCandidate(pCandidate, false);
    }
}

CFATSearchedPartitionInfo* CFATSearchController::CandidateFromDirectory(uint64_t ullSector, uint32_t nDotCluster,
                                                                        uint32_t nPerCluster)
{
    const uint64_t ullIndex = static_cast<uint64_t>(nDotCluster) - FAT_FIRST_DATA_CLUSTER;
    if (nDotCluster < FAT_FIRST_DATA_CLUSTER || ullIndex > ullSector / nPerCluster)
        return nullptr;
    const uint64_t ullData = ullSector - nPerCluster * ullIndex;
    // The device must reach past the data area's start for any cluster to fit.
    if (m_ullDeviceSectors <= ullData)
        return nullptr;
    // FAT32 is tried first, then FAT16, then FAT12. The first whose cluster range holds the
    // clusters left on the device wins.
    const FAT_TYPE_RULE* apRules[] = {&kFAT32, &kFAT16, &kFAT12};
    const FAT_TYPE_RULE* pRule = nullptr;
    uint64_t ullClusters = 0;
    uint64_t ullPerFAT = 0;
    for (const FAT_TYPE_RULE* pTry : apRules) {
        // Example: data at 100,000 on a device of 1,100,000 sectors, 8 per cluster: 125,000
        // clusters, a FAT32 count, needing 977 FAT sectors. The start becomes 100,000 - 1954 - 1 =
        // 98,045 and the length 1,000,000 + 1 + 1954 = 1,001,955.
        uint64_t ullN = (m_ullDeviceSectors - ullData) / nPerCluster;
        if (!InRange(*pTry, ullN))
            continue;
        const uint64_t ullS = FATSectorsFor(*pTry, ullN);
        if (ullData / 2 < ullS) {
            // Two FATs of that length do not fit before the data area: only as many clusters as
            // a FAT of half the room can address.
            ullN = (ullData / 2) * 1024 / pTry->ullFactor;
            if (!InRange(*pTry, ullN))
                continue;
        }
        pRule = pTry;
        ullClusters = ullN;
        ullPerFAT = ullS;
        break;
    }
    if (pRule == nullptr)
        return nullptr;
    // One reserved sector and two FATs before the data area (and a root area for FAT12/16).
    if (ullData < 2 * ullPerFAT + 1)
        return nullptr;
    uint64_t ullStart = ullData - 2 * ullPerFAT - 1;
    // With no boot sector to say otherwise, a FAT32 root is taken to be at cluster 2.
    uint64_t ullRootInfo = FAT_FIRST_DATA_CLUSTER;
    uint64_t ullRootSectors = 0;
    if (pRule->nType != FAT_TYPE_FAT32) {
        // Up to 32 root sectors (512 entries) are assumed, fewer when the partition would
        // otherwise start below sector 0.
        ullRootSectors = std::min<uint64_t>(ullStart, 32);
        ullStart -= ullRootSectors;
        ullRootInfo = ullRootSectors;
    }
    CFATSearchedPartitionInfo* pCandidate = CreateFATSearchedPartitionInfo();
    pCandidate->m_nFileSystemKind = pRule->nType;
    pCandidate->m_bySectorsPerCluster = static_cast<uint8_t>(nPerCluster);
    pCandidate->m_ullEvidenceSector = ullData;
    pCandidate->m_ullStartSector = ullStart;
    pCandidate->m_ullSectorCount = nPerCluster * ullClusters + ullRootSectors + 1 + 2 * ullPerFAT;
    pCandidate->m_wReservedSectors = 1;
    pCandidate->m_nSectorsPerFAT = static_cast<uint32_t>(ullPerFAT);
    pCandidate->m_nClusterCount = static_cast<uint32_t>(ullClusters);
    pCandidate->m_nRootInfo = static_cast<uint32_t>(ullRootInfo);
    pCandidate->m_ullRawFileMatches = 0;
    pCandidate->m_ullRecordMatches = 0;
    pCandidate->AddFlags(FAT_EVIDENCE_DIRECTORY);
    return pCandidate;
}

void CFATSearchController::CollectSearchedPartitions(CSearchedPartitionInfoList* pCandidates)
{
    for (auto& item : m_Candidates) {
        CFATSearchedPartitionInfo* pCandidate = item.second;
        // The map no longer owns this candidate: it is either handed to the list or deleted here.
        item.second = nullptr;
        const uint32_t nFlags = pCandidate->m_nFlags;
        const bool bBoot = (nFlags & FAT_EVIDENCE_ANY_BOOT) != 0;
        const bool bFATSeen = (nFlags & (FAT_EVIDENCE_FAT1_SEEN | FAT_EVIDENCE_FAT2_SEEN)) != 0;
        const bool bConfirmed = pCandidate->m_ullRecordMatches > 0;
        // A boot sector needs a FAT where it says or a directory that fits it; a directory needs
        // a further directory start of the same layout.
        if ((bBoot && !bFATSeen && !bConfirmed) || (!bBoot && !bConfirmed)) {
            DeleteFATSearchedPartitionInfo(pCandidate);
            continue;
        }
        const bool bFAT1 = (nFlags & FAT_EVIDENCE_FAT1_SEEN) != 0;
        const bool bFAT2 = (nFlags & FAT_EVIDENCE_FAT2_SEEN) != 0;
        // Candidates made from directories never see a FAT or boot flag and always score 10 + 10 =
        // 20. A FAT32 volume with both boot copies and both FATs scores 100, and a FAT16 boot
        // sector with only FAT1 seen scores 95.
        const uint64_t ullFATPoints = bFAT1 && bFAT2 ? 50 : (bFAT1 || bFAT2) ? 45 : 10;
        uint64_t ullBootPoints = 10;
        if (pCandidate->m_nFileSystemKind == FAT_TYPE_FAT32) {
            const bool bPrimary = (nFlags & FAT_EVIDENCE_BOOT_FAT32) != 0;
            const bool bBackup = (nFlags & FAT_EVIDENCE_BACKUP_FAT32) != 0;
            ullBootPoints = bPrimary && bBackup ? 50 : (bPrimary || bBackup) ? 45 : 10;
        } else if (nFlags & (FAT_EVIDENCE_BOOT_FAT12 | FAT_EVIDENCE_BOOT_FAT16)) {
            ullBootPoints = 50;
        }
        pCandidate->m_ullConfidence = ullBootPoints + ullFATPoints;
        CountRawFileMatches(m_TypedFiles, m_pRawFiles, pCandidate);
        if (pCandidates != nullptr)
            pCandidates->push_back(pCandidate);
        else
            DeleteFATSearchedPartitionInfo(pCandidate);
    }
    // m_DirSectors is kept: BuildFileTree and SaveState still need it after the candidates are
    // gone.
    m_Candidates.clear();
    m_ExpectedFATs.clear();
    m_TypedFiles.clear();
}

BOOL CFATSearchController::SaveState(IDataStream* pWriter)
{
    // The count is saved as a u32, hence the limit.
    if (pWriter == nullptr || m_DirSectors.size() > UINT32_MAX)
        return FALSE;
    // Little-endian: a u32 count, then per record the sector (u64) and the "." and ".." clusters
    // (u32 each), 16 bytes.
    if (!WriteLE(pWriter, static_cast<uint32_t>(m_DirSectors.size())))
        return FALSE;
    for (const auto& item : m_DirSectors) {
        const FAT_DIR_SECTOR& r = item.second;
        if (!WriteLE(pWriter, r.ullSector) || !WriteLE(pWriter, r.nDotCluster) || !WriteLE(pWriter, r.nDotDotCluster))
            return FALSE;
    }
    return TRUE;
}

BOOL CFATSearchController::LoadState(IDataStream* pReader)
{
    if (pReader == nullptr)
        return FALSE;
    // The old records are dropped before reading; on a failed read the records read so far stay.
    m_DirSectors.clear();
    uint32_t nCount = 0;
    if (!ReadLE(pReader, nCount))
        return FALSE;
    // Each record is read before it is kept, so a damaged count only ends the load.
    for (uint32_t i = 0; i < nCount; ++i) {
        FAT_DIR_SECTOR r;
        if (!ReadLE(pReader, r.ullSector) || !ReadLE(pReader, r.nDotCluster) || !ReadLE(pReader, r.nDotDotCluster))
            return FALSE;
        m_DirSectors.emplace(r.ullSector, r);
    }
    return TRUE;
}

CFileSystemNode* CFATSearchController::BuildFileTree(CSearchedPartitionInfo* pCandidate, IStorageDevice* pDisk,
                                                     int32_t nIndex, int32_t nOption)
{
    // Only a FAT candidate may be cast below; any other kind gives no tree.
    if (pCandidate == nullptr || pCandidate->GetType() != SEARCHED_PARTITION_FAT)
        return nullptr;
    CFATTreeBuilder builder;
    builder.SetProgress(m_pProgress, m_pCancel);
    // The tree builder reads the directory sectors kept from the whole scan and selects those that
    // fall inside this candidate.
    return builder.BuildTreeFromSearch(nOption, m_DirSectors, static_cast<CFATSearchedPartitionInfo*>(pCandidate),
                                       m_pRawFiles, pDisk, nIndex);
}
