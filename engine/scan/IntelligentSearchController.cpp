/*
 * Runs the complete scan. Each block of sectors is passed through a read-ahead cache to every
 * registered file-system search controller, and the partition candidates they report are then
 * scored, sorted and selected without overlap. The controller that supports a candidate's file
 * system builds its tree. CFreeSectorRanges keeps the unclaimed sector ranges in sector order, and
 * CListedSectorRanges clips ranges to the device before checking or claiming them. Run expects
 * AddController and SetDevice to have been called first, and it drives the controllers through
 * SetStorageDevice, SetSectorsPerRead, BeginSearch, SearchSectors for each block, and EndSearch.
 */
#include "IntelligentSearchController.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "BlockScanTiming.h"
#include "EngineSettings.h"
#include "FileSystemNode.h"
#include "IStorageDevice.h"
#include "ProgressRecord.h"
#include "RawFileInfo.h"
#include "StorageDeviceWithCache.h"
#include "Veskel.h"

CFreeSectorRanges::CFreeSectorRanges(const SECTOR_RANGE& whole)
{
    m_Ranges.push_back(whole);
}

// A range counts as free only when a single free range holds all of it. A range that straddles two
// free ranges is not free.
bool CFreeSectorRanges::IsFree(const SECTOR_RANGE& range) const
{
    for (const SECTOR_RANGE& free : m_Ranges) {
        if (free.Contains(range))
            return true;
    }
    return false;
}

// Only the first free range that holds the whole range is split. A range that does not lie wholly
// inside one free range leaves the list unchanged.
void CFreeSectorRanges::Remove(const SECTOR_RANGE& range)
{
    for (auto it = m_Ranges.begin(); it != m_Ranges.end(); ++it) {
        if (!it->Contains(range))
            continue;
        const SECTOR_RANGE free = *it;
        // erase returns the position that followed, so both remainders are inserted where the
        // removed range stood and sector order is kept.
        it = m_Ranges.erase(it);
        // Contains guarantees range lies within free, so neither end below can wrap.
        const uint64_t ullRangeEnd = range.ullStartSector + range.ullSectorCount;
        const uint64_t ullFreeEnd = free.ullStartSector + free.ullSectorCount;
        // Removing {120, 10} from free {100, 50} first inserts the upper part {130, 20}, then
        // inserts the lower part {100, 20} before it.
        if (ullFreeEnd > ullRangeEnd)
            it = m_Ranges.insert(it, SECTOR_RANGE{ullRangeEnd, ullFreeEnd - ullRangeEnd});
        if (range.ullStartSector > free.ullStartSector)
            m_Ranges.insert(it, SECTOR_RANGE{free.ullStartSector, range.ullStartSector - free.ullStartSector});
        return;
    }
}

// At the start the whole device is free.
CListedSectorRanges::CListedSectorRanges(uint64_t ullTotalSectors)
    : m_ullTotalSectors(ullTotalSectors), m_Free(SECTOR_RANGE{0, ullTotalSectors})
{
}

// Clips the range to the device end: on a 1000-sector device, start 900 with count 500 becomes
// {900, 100}. It fails for a start at or past the end, or for a zero count.
bool CListedSectorRanges::CutRange(uint64_t ullStartSector, uint64_t ullSectorCount, SECTOR_RANGE* pRange) const
{
    if (ullStartSector >= m_ullTotalSectors || ullSectorCount == 0)
        return false;
    const uint64_t ullRoom = m_ullTotalSectors - ullStartSector;
    *pRange = SECTOR_RANGE{ullStartSector, std::min(ullSectorCount, ullRoom)};
    return true;
}

bool CListedSectorRanges::RangeOf(const CSearchedPartitionInfo* pCandidate, SECTOR_RANGE* pRange) const
{
    // Writing !(score > 0) also rejects a NaN score along with zero and negative scores.
    if (pCandidate == nullptr || !(pCandidate->m_dScore > 0))
        return false;
    return CutRange(pCandidate->m_ullStartSector, pCandidate->m_ullSectorCount, pRange);
}

bool CListedSectorRanges::IsRangeOpen(uint64_t ullStartSector, uint64_t ullSectorCount) const
{
    SECTOR_RANGE range;
    return CutRange(ullStartSector, ullSectorCount, &range) && m_Free.IsFree(range);
}

bool CListedSectorRanges::IsSectorListed(uint64_t ullSector) const
{
    // Sectors past the device end count as listed.
    return ullSector >= m_ullTotalSectors || !m_Free.IsFree(SECTOR_RANGE{ullSector, 1});
}

void CListedSectorRanges::ClaimRange(uint64_t ullStartSector, uint64_t ullSectorCount)
{
    SECTOR_RANGE range;
    if (CutRange(ullStartSector, ullSectorCount, &range))
        m_Free.Remove(range);
}

bool CListedSectorRanges::IsOpen(const CSearchedPartitionInfo* pCandidate) const
{
    SECTOR_RANGE range;
    return RangeOf(pCandidate, &range) && m_Free.IsFree(range);
}

void CListedSectorRanges::Claim(CSearchedPartitionInfo* pCandidate)
{
    SECTOR_RANGE range;
    if (!RangeOf(pCandidate, &range))
        return;
    m_Free.Remove(range);
    // The candidate is marked selected only when its range could be clipped to the device.
    pCandidate->m_nSelected = 1;
}

CIntelligentSearchController::CIntelligentSearchController()
    : m_pDevice(nullptr), m_pStatistics(new (AllocOrRaise(sizeof(SEARCH_STATISTICS))) SEARCH_STATISTICS()),
      m_pProgress(nullptr), m_pCancel(nullptr)
{
}

CIntelligentSearchController::~CIntelligentSearchController()
{
    m_Controllers.clear();
    FreeMemory(m_pStatistics);
}

void CIntelligentSearchController::AddController(IFileSystemSearchController* pController)
{
    if (pController != nullptr)
        m_Controllers.push_back(pController);
}

// This sets the device that Run reads through its cache. SetStorageDevice, by contrast, hands a
// device to the controllers.
void CIntelligentSearchController::SetDevice(IStorageDevice* pDevice)
{
    m_pDevice = pDevice;
}

void CIntelligentSearchController::SetStorageDevice(IStorageDevice* pDevice)
{
    for (IFileSystemSearchController* pController : m_Controllers)
        pController->SetStorageDevice(pDevice);
}

void CIntelligentSearchController::SetSectorsPerRead(int32_t nSectors)
{
    for (IFileSystemSearchController* pController : m_Controllers)
        pController->SetSectorsPerRead(nSectors);
}

void CIntelligentSearchController::BeginSearch()
{
    for (IFileSystemSearchController* pController : m_Controllers)
        pController->BeginSearch();
}

void CIntelligentSearchController::EndSearch()
{
    for (IFileSystemSearchController* pController : m_Controllers) {
        // An exception from one controller's EndSearch is logged, and the remaining controllers
        // still end their search.
        try {
            pController->EndSearch();
        } catch (...) {
            LogInfo("catch CallEachFileSystemSearchControllerEndSearch!");
        }
    }
}

void CIntelligentSearchController::SearchSectors(uint64_t ullFirstSector, uint64_t ullSectorCount,
                                                 SEARCH_STATISTICS* pStatistics)
{
    // A controller that fails on a block loses that block only; the others still see it.
    for (IFileSystemSearchController* pController : m_Controllers) {
        try {
            // Each controller's return value is ignored, and its exception is swallowed.
            pController->SearchSectors(ullFirstSector, ullSectorCount, pStatistics);
        } catch (...) {
        }
    }
}

// These per-block counters are reset before each block so that they describe only that block.
void CIntelligentSearchController::ZeroBlockCounters()
{
    m_pStatistics->ullBlockCounter9 = 0;
    m_pStatistics->ullBlockCounter10 = 0;
    m_pStatistics->ullBlockCounter12 = 0;
    m_pStatistics->ullBlockCounter15 = 0;
    m_pStatistics->ullBlockCounter16 = 0;
}

void CIntelligentSearchController::LogSummary()
{
    const SEARCH_STATISTICS& s = *m_pStatistics;
    LogInfo("---------------------------------");
    LogInfo("Intelligent search result summary:");
    LogInfo("FATBootRecords = %" PRId64, static_cast<int64_t>(s.FATBootRecords));
    LogInfo("FATFolderParts = %" PRId64, static_cast<int64_t>(s.FATFolderParts));
    LogInfo("FATFolders = %" PRId64, static_cast<int64_t>(s.FATFolders));
    LogInfo("FilesIdentified = %" PRId64, static_cast<int64_t>(s.FilesIdentified));
    LogInfo("NTFSBootRecords = %" PRId64, static_cast<int64_t>(s.NTFSBootRecords));
    LogInfo("NTFSFileRecords = %" PRId64, static_cast<int64_t>(s.NTFSFileRecords));
    LogInfo("TotalFilesFound = %" PRId64, static_cast<int64_t>(s.TotalFilesFound));
    LogInfo("---------------------------------\n");
}

namespace {

void ShowBlockScanStart(SEARCH_PROGRESS* pProgress)
{
    if (pProgress == nullptr)
        return;
    rvd::ProgressSetPercent(pProgress, 0);
    rvd::ProgressSetTitle(pProgress, "Complete searching partitions...");
    rvd::ProgressSetDetail(pProgress, "Analyzing blocks..");
    rvd::ProgressSetPhase(pProgress, 1);
    rvd::ProgressSetStatus(pProgress, 0);
}

// The start override is read once, so the read-ahead and the scan start at the same block, and it
// is kept inside the device.
uint64_t FirstSectorToScan(uint64_t ullTotal)
{
    // A negative override becomes 0, and a start past the device is clamped to its last sector:
    // 5000 on a 4000-sector device gives 3999.
    const int64_t llStart = EngineStartPosition();
    const uint64_t ullStart = llStart > 0 ? static_cast<uint64_t>(llStart) : 0;
    return ullTotal > 0 && ullStart >= ullTotal ? ullTotal - 1 : ullStart;
}

void ShowBlockDone(SEARCH_PROGRESS* pProgress, uint64_t ullBlock, uint64_t ullBlocks, uint64_t ullFilesFound)
{
    // The percentage is taken from the block index, so with 10 blocks the last one shows 90%. Run
    // sets 100 after the loop when the scan was not cancelled.
    rvd::ProgressSetPercent(pProgress, static_cast<DWORD>(ullBlock * 100 / ullBlocks));
    char szDetail[101];
    snprintf(szDetail, sizeof(szDetail), "%lld of %lld blocks", static_cast<long long>(ullBlock),
             static_cast<long long>(ullBlocks));
    rvd::ProgressSetDetail(pProgress, szDetail);
    rvd::ProgressSetFilesFound(pProgress, ullFilesFound);
}

// True when the user asked to stop, then said on the progress record.
bool StopsOnCancel(CANCEL_FLAG* pnCancel, SEARCH_PROGRESS* pProgress)
{
    if (!IsCancelRequested(pnCancel))
        return false;
    if (pProgress != nullptr)
        rvd::ProgressSetTitle(pProgress, "Canceling...");
    return true;
}

// The block scan's time and the bytes it read, for the benchmark's figures.
void NoteBlockScanTiming(std::chrono::steady_clock::time_point tStart, uint64_t ullBytes)
{
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    AddBlockScanTiming(dSeconds, ullBytes);
}

} // namespace

// Always returns 1. Progress and cancel are stored before the device check, so later calls see
// them even when no scan runs.
int CIntelligentSearchController::Run(SEARCH_PROGRESS* pProgress, CANCEL_FLAG* pnCancel)
{
    m_pProgress = pProgress;
    m_pCancel = pnCancel;
    if (m_pDevice == nullptr)
        return 1;
    const auto tStart = std::chrono::steady_clock::now();

    // The controllers read through the read-ahead cache: threads of its own read the next
    // blocks, and mark the sectors each controller's filter lets through, while the controllers
    // analyse the current one. The cache is a local object, so its threads are stopped on every
    // way out of this function, exceptions included.
    CStorageDeviceWithCache cache(m_pDevice);
    // The cache holds one block, the same size the controllers are told to read.
    cache.SetCacheSize(INTELLIGENT_SEARCH_BLOCK_SECTORS);
    try {
        SetStorageDevice(&cache);
        SetSectorsPerRead(static_cast<int32_t>(INTELLIGENT_SEARCH_BLOCK_SECTORS));
        BeginSearch();
    } catch (...) {
        LogInfo("IntelligentSearch: a search controller failed to begin the search");
        return 1;
    }

    const uint64_t ullTotal = cache.GetTotalSectors();
    const uint64_t ullBlocks = (ullTotal + INTELLIGENT_SEARCH_BLOCK_SECTORS - 1) / INTELLIGENT_SEARCH_BLOCK_SECTORS;
    ShowBlockScanStart(m_pProgress);
    const uint64_t ullStart = FirstSectorToScan(ullTotal);
    // The scan starts at the block that holds the start sector, so any sectors before it in that
    // block are still scanned.
    const uint64_t ullFirstBlock = ullStart / INTELLIGENT_SEARCH_BLOCK_SECTORS;
    bool bCancelled = false;
    try {
        if (ullBlocks > 0)
            cache.StartPrefetch(ullStart);
        for (uint64_t ullBlock = ullFirstBlock; ullBlock < ullBlocks; ++ullBlock) {
            bCancelled = StopsOnCancel(m_pCancel, m_pProgress);
            if (bCancelled)
                break;
            ZeroBlockCounters();
            // The block is loaded before the controllers are called, so their reads are served
            // from the cache.
            cache.LoadBlock(ullBlock);
            const uint64_t ullFirstSector = ullBlock * INTELLIGENT_SEARCH_BLOCK_SECTORS;
            const uint64_t ullCount = std::min<uint64_t>(INTELLIGENT_SEARCH_BLOCK_SECTORS, ullTotal - ullFirstSector);
            SearchSectors(ullFirstSector, ullCount, m_pStatistics);
            if (m_pProgress != nullptr && ullBlocks > 0)
                ShowBlockDone(m_pProgress, ullBlock, ullBlocks, m_pStatistics->TotalFilesFound);
        }
    } catch (...) {
        // An exception ends the whole scan. EndSearch is not called on this path, and the cache's
        // destructor stops its threads.
        LogInfo("m_pIntelligentSearchCallback != NULL");
        return 1;
    }
    cache.StopPrefetch();
    if (m_pProgress != nullptr && !bCancelled)
        rvd::ProgressSetPercent(m_pProgress, 100);

    LogInfo("CallEachFileSystemSearchControllerEndSearch begin!");
    EndSearch();
    LogInfo("CallEachFileSystemSearchControllerEndSearch end!");
    // Timing is recorded only for an uncancelled scan that covered at least one block. It counts
    // the bytes from the first block's start to the device end: starting in block 2 of a device of
    // B-sector blocks counts (total − 2B) × 512 bytes.
    if (!bCancelled && ullBlocks > ullFirstBlock)
        NoteBlockScanTiming(tStart, (ullTotal - ullFirstBlock * INTELLIGENT_SEARCH_BLOCK_SECTORS) * STORAGE_UNIT_BYTES);
    LogSummary();
    return 1;
}

// The raw score is confidence + 50 × record matches + raw-file matches, saturated at INT64_MAX.
// Each candidate then scores log(raw) / log(best), so the best scores 1. With best 1000, raw 100
// gives 2/3 and raw 1 gives about 0.145, and raw 0 scores 0, which selection skips. When best is
// below 2 the divisor is 1.
void ScoreCandidates(CSearchedPartitionInfoList& candidates)
{
    // Score inputs are counts of structures found on the disk; they stay far below 2^63, but a
    // sum is saturated rather than allowed to wrap into a negative score.
    auto RawScore = [](const CSearchedPartitionInfo* p) -> int64_t {
        const uint64_t ullMax = static_cast<uint64_t>(INT64_MAX);
        uint64_t ullScore = std::min(p->m_ullConfidence, ullMax);
        const uint64_t ullRecords = p->m_ullRecordMatches > ullMax / 50 ? ullMax : p->m_ullRecordMatches * 50;
        ullScore = ullRecords > ullMax - ullScore ? ullMax : ullScore + ullRecords;
        const uint64_t ullRaw = std::min(p->m_ullRawFileMatches, ullMax);
        ullScore = ullRaw > ullMax - ullScore ? ullMax : ullScore + ullRaw;
        return static_cast<int64_t>(ullScore);
    };
    int64_t llBest = 0;
    for (const CSearchedPartitionInfo* p : candidates)
        llBest = std::max(llBest, RawScore(p));
    const double dDenominator = llBest < 2 ? 1.0 : std::log(static_cast<double>(llBest));
    for (CSearchedPartitionInfo* p : candidates) {
        const int64_t llRaw = RawScore(p);
        const double dValue = llRaw < 2 ? static_cast<double>(llRaw) : std::log(static_cast<double>(llRaw));
        p->m_dScore = dValue / dDenominator;
    }
}

void SortCandidatesByScore(CSearchedPartitionInfoList& candidates)
{
    // stable_sort keeps candidates that compare equal in their input order.
    std::stable_sort(candidates.begin(), candidates.end(), CandidateScoreGreater());
}

// Selection is greedy. Each pass takes the highest-scoring candidate whose range is still free,
// with the earliest winning a tie because the comparison is strict. It marks that candidate
// selected and removes its range from the free list. Candidates that now overlap a chosen range
// are dropped, and passes continue until none is left.
void SelectCandidates(CSearchedPartitionInfoList& candidates, uint64_t ullTotalSectors)
{
    CSearchedPartitionInfoList remaining(candidates);
    CFreeSectorRanges freeRanges(SECTOR_RANGE{0, ullTotalSectors});
    auto RangeOf = [](const CSearchedPartitionInfo* p) {
        return SECTOR_RANGE{p->m_ullStartSector, p->m_ullSectorCount};
    };
    while (!remaining.empty()) {
        auto itBest = remaining.end();
        for (auto it = remaining.begin(); it != remaining.end(); ++it) {
            if (!((*it)->m_dScore > 0) || !freeRanges.IsFree(RangeOf(*it)))
                continue;
            if (itBest == remaining.end() || (*it)->m_dScore > (*itBest)->m_dScore)
                itBest = it;
        }
        if (itBest == remaining.end())
            break;
        CSearchedPartitionInfo* pChosen = *itBest;
        pChosen->m_nSelected = 1;
        remaining.erase(itBest);
        freeRanges.Remove(RangeOf(pChosen));
        // Pruning candidates that can no longer be chosen shortens each later pass.
        remaining.erase(std::remove_if(remaining.begin(), remaining.end(),
                                       [&](const CSearchedPartitionInfo* p) { return !freeRanges.IsFree(RangeOf(p)); }),
                        remaining.end());
    }
}

// Only the first controller that supports the candidate's kind is tried. If it throws, the failure
// is logged and null is returned without trying another controller.
CFileSystemNode* BuildCandidateTree(const CSearchControllerList& controllers, CSearchedPartitionInfo* pCandidate,
                                    IStorageDevice* pDevice, int32_t nIndex, int32_t nOption,
                                    SEARCH_PROGRESS* pProgress, CANCEL_FLAG* pnCancel)
{
    if (pCandidate == nullptr)
        return nullptr;
    for (IFileSystemSearchController* pController : controllers) {
        if (!pController->IsSupportedFileSystem(pCandidate->m_nFileSystemKind))
            continue;
        // The progress and cancel flag are handed over before BuildFileTree, so the build can
        // report progress and stop on cancel.
        pController->SetProgress(pProgress, pnCancel);
        try {
            return pController->BuildFileTree(pCandidate, pDevice, nIndex, nOption);
        } catch (const std::exception& e) {
            LogInfo("Building the tree of candidate %d failed: %s", nIndex, e.what());
        } catch (...) {
            LogInfo("Building the tree of candidate %d failed", nIndex);
        }
        return nullptr;
    }
    return nullptr;
}

// Every controller is given the same container.
void GiveRawFileInfoContainer(const CSearchControllerList& controllers, CRawFileInfoContainer* pContainer)
{
    for (IFileSystemSearchController* pController : controllers)
        pController->SetRawFileInfoContainer(pContainer);
}
