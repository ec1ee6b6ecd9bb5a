// The FAT build's file data: runs from a FAT chain or, for a deleted file, from its first cluster
// over the free clusters, and the cluster-use bitmap they fill.
#include "FATBuildContext.h"

#include <algorithm>

#include "ClusterUseBitMap.h"
#include "FATDirEntry.h"
#include "FileHeadCheck.h"
#include "FileSystemNode.h"
#include "Time.h"
#include "Veskel.h"

using namespace fat_build;

namespace {

// A bad-cluster mark: the cluster holds nothing of any file.
bool IsBadEntry(int nFATType, uint32_t nValue)
{
    switch (nFATType) {
    case FAT_TYPE_FAT12:
        return nValue == 0xFF7;
    case FAT_TYPE_FAT16:
        return nValue == 0xFFF7;
    default:
        return (nValue & 0x0FFFFFFF) == 0x0FFFFFF7;
    }
}

// Calls fn with every cluster number of a run list, in order, until it returns false.
template <class FCluster>
void ForEachCluster(const IDataRunList& runs, FCluster fn)
{
    for (size_t i = 0; i < runs.GetRunCount(); ++i) {
        const DATA_RUN& run = runs.GetRun(i);
        for (uint64_t n = 0; n < run.ullLength; ++n)
            if (!fn(run.ullStart + n + FAT_FIRST_DATA_CLUSTER))
                return;
    }
}

// Calls fn(first, end) with every stretch of data-area cluster indexes a walk over the free
// clusters passed between two of the runs it gathered (run after run, round the volume's end):
// clusters that were in use when it was made.
template <class FStretch>
void ForEachPassedStretch(const IDataRunList& runs, uint64_t ullClusterCount, FStretch fn)
{
    for (size_t i = 1; i < runs.GetRunCount(); ++i) {
        const DATA_RUN& before = runs.GetRun(i - 1);
        const uint64_t ullEnd = before.ullStart + before.ullLength;
        const uint64_t ullNext = runs.GetRun(i).ullStart;
        if (ullNext >= ullEnd) {
            fn(ullEnd, ullNext);
        } else {
            fn(ullEnd, ullClusterCount);
            fn(uint64_t(0), ullNext);
        }
    }
}

// The earlier of a found file's creation and modification times; 0 where it lacks one.
uint64_t EarliestTime(IFileProperties* pProps)
{
    FILETIME ftCreation{0};
    FILETIME ftModification{0};
    pProps->GetCreationTime(&ftCreation);
    pProps->GetModificationTime(&ftModification);
    if (ftCreation.qwTicks == 0 || ftModification.qwTicks == 0)
        return 0;
    return std::min(ftCreation.qwTicks, ftModification.qwTicks);
}

// Passed clusters judged per file at most; past it the file is marked unjudged.
const uint64_t kMostPassedClusters = uint64_t(1) << 16;

} // namespace

bool CFATBuildContext::AddRunChecked(uint64_t ullIndex, uint64_t ullLength)
{
    if (ullIndex + ullLength > m_ullClusterCount) {
        DebugTrace("File overflows partition!");
        return false;
    }
    m_Runs.AddRun(DATA_RUN(ullIndex, ullLength));
    return true;
}

bool CFATBuildContext::FollowChain(uint32_t nFirstCluster, uint64_t ullSize, bool bUseFAT)
{
    const uint64_t ullClusterBytes = static_cast<uint64_t>(m_nSectorsPerCluster) * STORAGE_UNIT_BYTES;
    if (nFirstCluster < FAT_FIRST_DATA_CLUSTER || nFirstCluster > FAT_END_OF_CHAIN - 1) {
        // An empty file owns no cluster; it keeps one run of no clusters so that it is listed.
        if (nFirstCluster < FAT_FIRST_DATA_CLUSTER && ullSize == 0) {
            m_Runs.AddRun(DATA_RUN(0, 0));
            return true;
        }
        return false;
    }
    uint64_t ullRunStart = nFirstCluster - FAT_FIRST_DATA_CLUSTER;
    uint64_t ullRunLength = 1;
    uint64_t ullBytesBefore = 0;
    uint32_t nCurrent = nFirstCluster;
    // A chain longer than the volume has clusters runs in a loop (FAT12 copies are not checked
    // for loops); it is ended there like a chain that ends early.
    uint64_t ullSteps = 0;
    for (;;) {
        const uint32_t nNext = bUseFAT ? NextCluster(nCurrent) : 0;
        if (nNext < FAT_FIRST_DATA_CLUSTER || nNext > FAT_END_OF_CHAIN - 1 || ++ullSteps > m_ullClusterCount) {
            // The file goes on contiguously from the last run to its size.
            const uint64_t ullLeft = ullSize > ullBytesBefore ? ullSize - ullBytesBefore : 0;
            return AddRunChecked(ullRunStart, (ullLeft + ullClusterBytes - 1) / ullClusterBytes);
        }
        if (nNext == nCurrent + 1) {
            ++ullRunLength;
            nCurrent = nNext;
            continue;
        }
        if (!AddRunChecked(ullRunStart, ullRunLength))
            return false;
        ullBytesBefore += ullRunLength * ullClusterBytes;
        if (ullBytesBefore >= ullSize)
            return true;
        ullRunStart = nNext - FAT_FIRST_DATA_CLUSTER;
        ullRunLength = 1;
        nCurrent = nNext;
    }
}

void CFATBuildContext::MarkRunsUsed()
{
    if (m_UsedBits.empty())
        return;
    for (size_t i = 0; i < m_Runs.GetRunCount(); ++i) {
        const DATA_RUN& run = m_Runs.GetRun(i);
        for (uint64_t n = 0; n < run.ullLength && run.ullStart + n < m_ullBitmapClusters; ++n)
            SetClusterBit(m_UsedBits.data(), run.ullStart + n);
    }
}

bool CFATBuildContext::BlockHasFreeCluster(uint64_t nBlock, bool* pbAnyInUse)
{
    if (m_FreeBlocks.empty())
        m_FreeBlocks.assign((m_ullClusterCount + kFreeSearchBlock - 1) / kFreeSearchBlock, kBlockNotSearched);
    uint8_t& nState = m_FreeBlocks[nBlock];
    if (nState == kBlockNotSearched) {
        nState = kBlockAllBad;
        const uint64_t ullEnd = std::min(m_ullClusterCount, (nBlock + 1) * kFreeSearchBlock);
        for (uint64_t n = nBlock * kFreeSearchBlock; n < ullEnd && nState != kBlockHasFree; ++n) {
            const uint32_t nEntry = NextCluster(static_cast<uint32_t>(n + FAT_FIRST_DATA_CLUSTER));
            if (IsFreeEntry(nEntry))
                nState = kBlockHasFree;
            else if (!IsBadEntry(m_nFATType, nEntry))
                nState = kBlockInUse;
        }
    }
    *pbAnyInUse = nState == kBlockInUse;
    return nState == kBlockHasFree;
}

bool CFATBuildContext::RunsCrossUnknownEntry()
{
    if (m_pFAT == nullptr || !m_pFAT->HasUnknownSectors())
        return false;
    uint64_t ullLeft = 0;
    for (size_t i = 0; i < m_Runs.GetRunCount(); ++i)
        ullLeft += m_Runs.GetRun(i).ullLength;
    bool bCrosses = false;
    ForEachCluster(m_Runs, [&](uint64_t nCluster) {
        // The last cluster's entry tells only where a longer file would go on.
        if (--ullLeft > 0 && nCluster <= UINT32_MAX && !IsEntryKnown(static_cast<uint32_t>(nCluster)))
            bCrosses = true;
        return !bCrosses;
    });
    return bCrosses;
}

bool CFATBuildContext::GatherFreeClusters(CFATFileProperties* pProps, uint32_t nFirstCluster, uint64_t ullSize)
{
    // The deleted file's chain is gone: it is taken to lie in the free clusters from its first
    // cluster upwards, as a next-fit allocator (cameras, and the usual drivers) gives them out:
    // past the volume's last cluster it goes on at the first (cluster 2), and it stops where it
    // comes round to its own first cluster. A cluster whose entry is not free (in a chain, or
    // ending one) is another file's and is passed over, and a block of clusters with none free
    // is passed at once. A file written while those clusters were in use went round them; one
    // whose clusters were given to another file after the delete lost them. Which it was is
    // judged once the live files are known (SettlePassedClusters). A bad-cluster mark holds no
    // file and is passed over without a mark.
    FREE_WALK walk;
    if (!WalkFreeClusters(nFirstCluster, ullSize, nullptr, &walk))
        return false;
    if (walk.bPassedUsed)
        m_PassChecks.push_back(pProps);
    if (walk.bUnknown)
        m_UnknownChecks.push_back(pProps);
    // Free clusters that were another file's when it was written may lie in its walk too; where
    // its format's start tells, they are found by their bytes once the directories are read
    // (SettleForeignStarts).
    if (walk.ullClusters > 1 && rvd::NameHasCertainStart(pProps->GetName()))
        m_StartChecks.push_back(pProps);
    return true;
}

bool CFATBuildContext::WalkFreeClusters(uint32_t nFirstCluster, uint64_t ullSize, const CClusterSpans* pSkipped,
                                        FREE_WALK* pWalk)
{
    const uint64_t ullClusterBytes = static_cast<uint64_t>(m_nSectorsPerCluster) * STORAGE_UNIT_BYTES;
    const bool bUnknowns = m_pFAT->HasUnknownSectors();
    uint64_t ullGathered = 0;
    if (!IsDataCluster(nFirstCluster))
        return false;
    const uint64_t ullFirst = nFirstCluster - FAT_FIRST_DATA_CLUSTER;
    for (uint64_t ullStep = 0; ullGathered < ullSize && ullStep < m_ullClusterCount; ++ullStep) {
        // Data-area cluster index, round the end of the volume.
        const uint64_t ullIndex =
            ullFirst + ullStep - (ullFirst + ullStep >= m_ullClusterCount ? m_ullClusterCount : 0);
        const uint64_t nBlock = ullIndex / kFreeSearchBlock;
        bool bBlockInUse = false;
        if (!BlockHasFreeCluster(nBlock, &bBlockInUse)) {
            pWalk->bPassedUsed = pWalk->bPassedUsed || bBlockInUse;
            // On to the block's last cluster (the volume's last, in its last block).
            ullStep += std::min((nBlock + 1) * kFreeSearchBlock, m_ullClusterCount) - 1 - ullIndex;
            continue;
        }
        const uint32_t nCluster = static_cast<uint32_t>(ullIndex + FAT_FIRST_DATA_CLUSTER);
        const uint32_t nEntry = NextCluster(nCluster);
        if (!IsFreeEntry(nEntry)) {
            if (!IsBadEntry(m_nFATType, nEntry))
                pWalk->bPassedUsed = true;
            continue;
        }
        // Free clusters that another file's start showed to be that file's: passed over whole.
        if (pSkipped != nullptr) {
            const auto itSpan = std::find_if(pSkipped->begin(), pSkipped->end(), [&](const CLUSTER_SPAN& span) {
                return ullIndex >= span.ullFirst && ullIndex < span.ullEnd;
            });
            if (itSpan != pSkipped->end()) {
                ullStep += itSpan->ullEnd - 1 - ullIndex;
                continue;
            }
        }
        // An entry no copy of the FAT gave reads as free: the cluster is taken, and judged
        // once the live files' chains are known.
        if (bUnknowns && !IsEntryKnown(nCluster))
            pWalk->bUnknown = true;
        m_Runs.AddRun(DATA_RUN(ullIndex, 1));
        ullGathered += ullClusterBytes;
        ++pWalk->ullClusters;
    }
    return m_Runs.GetRunCount() != 0;
}

bool CFATBuildContext::BuildFileRuns(CFATFileProperties* pProps, uint32_t nFirstCluster, uint64_t ullSize, bool bFound,
                                     bool bEntryDeleted)
{
    m_Runs.Clear();
    bool bGoneCheck = false;
    if (!bFound || !HasFAT() || (!bEntryDeleted && ullSize == 0)) {
        // A live file follows its chain. An empty file that is not deleted itself owns no
        // cluster. Without a FAT a found file is taken as contiguous; nothing tells what else
        // uses its clusters.
        if (!FollowChain(nFirstCluster, ullSize, HasFAT()))
            return false;
        MarkRunsUsed();
        if (RunsCrossUnknownEntry())
            pProps->SetContentMark(CONTENT_MARK_UNVERIFIED);
    } else if (IsDataCluster(nFirstCluster) && !IsFreeEntry(NextCluster(nFirstCluster))) {
        if (!IsOwnChainLength(nFirstCluster, ullSize)) {
            // Its first cluster is marked bad, or begins a chain of another length than its
            // size needs: another file's, given the cluster after the delete.
            if (!FollowChain(nFirstCluster, ullSize, false))
                return false;
            pProps->SetContentMark(CONTENT_MARK_OVERWRITTEN);
            // Whether live files hold every one of its clusters is told once they are all known.
            bGoneCheck = true;
        } else {
            // Its first cluster is in use. A file whose entry (or folder) was deleted without
            // its chain being freed still owns that chain; a live file, or another chain that
            // runs through the cluster, took it otherwise. Which it is is judged once every
            // live file is known (CheckFoundFiles); meanwhile the chain is followed.
            if (!FollowChain(nFirstCluster, ullSize, true))
                return false;
            MarkRunsUsed();
            m_ChainChecks.push_back(pProps);
            // Past an entry no copy of the FAT gave, the chain is taken to follow on: a guess.
            if (RunsCrossUnknownEntry())
                m_UnknownChecks.push_back(pProps);
            else
                pProps->SetChainKnown(true);
        }
    } else if (!GatherFreeClusters(pProps, nFirstCluster, ullSize)) {
        return false;
    }
    pProps->PackDataRuns(&m_Runs);
    // A file without runs is not listed (its caller frees it): no check may keep it.
    if (!pProps->HasDataRuns())
        return false;
    if (bGoneCheck)
        m_GoneChecks.push_back(pProps);
    return true;
}

bool CFATBuildContext::AllClustersLive(CFATFileProperties* pProps)
{
    // Every cluster of its runs lies in the chain of a live file or folder: nothing of it is its
    // own. A cluster a garbled FAT merely marks as used is not enough.
    IDataRunList* pRuns = pProps->GetDataRunList();
    if (pRuns == nullptr)
        return false;
    bool bAll = pRuns->GetRunCount() != 0;
    ForEachCluster(*pRuns, [&](uint64_t nCluster) {
        bAll = IsLiveCluster(nCluster);
        return bAll;
    });
    delete pRuns;
    return bAll;
}

bool CFATBuildContext::IsOwnChainLength(uint32_t nFirstCluster, uint64_t ullSize)
{
    const uint64_t ullClusterBytes = static_cast<uint64_t>(m_nSectorsPerCluster) * STORAGE_UNIT_BYTES;
    const uint64_t ullNeeded = (ullSize + ullClusterBytes - 1) / ullClusterBytes;
    uint64_t ullCount = 0;
    uint32_t nCluster = nFirstCluster;
    // A chain of more steps than the volume has clusters runs in a loop and never ends: it has no
    // length, whatever the size asks for (up to 4 GiB, millions of steps round the loop).
    while (IsDataCluster(nCluster) && ullCount < ullNeeded && ullCount <= m_ullClusterCount) {
        ++ullCount;
        // Past an entry no copy gave, the length cannot be told; the file is marked for it.
        if (!IsEntryKnown(nCluster))
            return true;
        const uint32_t nNext = NextCluster(nCluster);
        if ((nNext & 0x0FFFFFFF) >= FAT_END_OF_CHAIN)
            return ullCount == ullNeeded;
        nCluster = nNext;
    }
    return false;
}

void CFATBuildContext::BuildLiveMap()
{
    if (m_ullLiveBits == m_ullClusterCount && !m_LiveBits.empty())
        return;
    m_ullLiveBits = m_ullClusterCount;
    m_LiveBits.assign(ClusterBitmapBytes(m_ullLiveBits), 0);
    // Each cluster is marked once: a chain that runs into one marked before (a loop, or a chain
    // joining another) stops there, so the whole costs one step per cluster in use.
    for (const LIVE_HEAD& head : m_LiveHeads) {
        uint64_t nCluster = head.nCluster;
        while (IsDataCluster(nCluster) && !IsLiveCluster(nCluster)) {
            SetClusterBit(m_LiveBits.data(), nCluster - FAT_FIRST_DATA_CLUSTER);
            // Where no copy of the FAT gave the entry, the chain cannot be followed further.
            if (!IsEntryKnown(static_cast<uint32_t>(nCluster)))
                break;
            nCluster = NextCluster(static_cast<uint32_t>(nCluster));
        }
    }
}

void CFATBuildContext::BuildPredecessorMap()
{
    if (m_bPointedBuilt)
        return;
    m_bPointedBuilt = true;
    m_PointedBits.assign(ClusterBitmapBytes(m_ullClusterCount), 0);
    for (uint64_t n = 0; n < m_ullClusterCount; ++n) {
        const uint32_t nNext = NextCluster(static_cast<uint32_t>(n + FAT_FIRST_DATA_CLUSTER));
        if (IsDataCluster(nNext))
            SetClusterBit(m_PointedBits.data(), nNext - FAT_FIRST_DATA_CLUSTER);
    }
}

bool CFATBuildContext::RunsMeetLiveChain(CFATFileProperties* pProps)
{
    IDataRunList* pRuns = pProps->GetDataRunList();
    bool bLive = false;
    if (pRuns != nullptr) {
        ForEachCluster(*pRuns, [&](uint64_t nCluster) {
            bLive = IsLiveCluster(nCluster);
            return !bLive;
        });
        delete pRuns;
    }
    return bLive;
}

void CFATBuildContext::SettleLiveEntries()
{
    if (m_LiveEntryChecks.empty())
        return;
    BuildLiveMap();
    // A live entry whose folder's own entry was not read (the folder above it could not be, or
    // is gone): the FAT that was read gives it a chain of just its length, and no file seen live
    // holds a cluster of it. That is a live file of the volume, as its entry says; it is listed
    // as such, and its chain counts as in use for the found files judged after it.
    size_t nMadeLive = 0;
    for (const LIVE_ENTRY& check : m_LiveEntryChecks) {
        CFATFileProperties* pProps = check.pProps;
        if (pProps->GetKnownLeadClusters() != ~0ull || IsLiveCluster(pProps->GetFirstCluster()) ||
            RunsMeetLiveChain(pProps))
            continue;
        pProps->SetStatus(FAT_STATUS_LIVE);
        NoteLiveChain(pProps->GetFirstCluster(), check.ullLatest, false);
        ++nMadeLive;
        // Its clusters are in use from here on: a second entry naming them is not live too.
        if (IDataRunList* pRuns = pProps->GetDataRunList()) {
            ForEachCluster(*pRuns, [&](uint64_t nCluster) {
                if (nCluster - FAT_FIRST_DATA_CLUSTER < m_ullLiveBits)
                    SetClusterBit(m_LiveBits.data(), nCluster - FAT_FIRST_DATA_CLUSTER);
                return true;
            });
            delete pRuns;
        }
    }
    if (nMadeLive == 0)
        return;
    DebugTrace("Files of folders whose entries were not found, live by their own entries and chains: %zu", nMadeLive);
    auto isLive = [](CFATFileProperties* pProps) { return (pProps->GetStatus() & FAT_STATUS_DELETED) == 0; };
    m_ChainChecks.erase(std::remove_if(m_ChainChecks.begin(), m_ChainChecks.end(), isLive), m_ChainChecks.end());
    m_UnknownChecks.erase(std::remove_if(m_UnknownChecks.begin(), m_UnknownChecks.end(), isLive),
                          m_UnknownChecks.end());
}

void CFATBuildContext::MarkUnreadFolders()
{
    // A folder listed by its entry (or by a folder below it) whose first cluster was never read
    // as a directory, because the sectors there could not be read (the block scan met them, so
    // no directory start was seen): its entries are missing as surely as those of a folder whose
    // read failed.
    for (const auto& entry : m_DirectoryMap) {
        CFileNode* pFolder = entry.second;
        if (pFolder == m_pRoot || !IsDataCluster(entry.first) || m_Visited.count(entry.first) != 0 ||
            pFolder->GetProperties() == nullptr)
            continue;
        NoteDirectoryRead(pFolder, ClusterSector(entry.first), m_nSectorsPerCluster);
    }
}

void CFATBuildContext::CheckFoundFiles()
{
    MarkUnreadFolders();
    // The live files of folders whose entries were not found hold their clusters as any live
    // file does, also for the found files whose walks passed them.
    SettleLiveEntries();
    // Before the passed clusters are judged: a walk may go round another file's clusters yet.
    SettleForeignStarts();
    SettlePassedClusters();
    if (m_ChainChecks.empty() && m_UnknownChecks.empty() && m_GoneChecks.empty())
        return;
    BuildLiveMap();
    for (CFATFileProperties* pProps : m_ChainChecks) {
        const uint32_t nFirst = pProps->GetFirstCluster();
        const bool bLiveFirst = IsLiveCluster(nFirst);
        bool bTaken = bLiveFirst;
        if (!bTaken) {
            BuildPredecessorMap();
            bTaken = TestClusterBit(m_PointedBits.data(), nFirst - FAT_FIRST_DATA_CLUSTER);
        }
        if (bTaken) {
            // Its first cluster belongs to another file now: its start is gone, and with it all
            // that tells where the rest lay. A free cluster further on is some other deleted
            // file's as likely as its own, so none is taken in its place: the file is listed
            // where it lay, marked overwritten, and never passed off as recovered.
            m_Runs.Clear();
            if (FollowChain(nFirst, pProps->GetSize(), false))
                pProps->PackDataRuns(&m_Runs);
            pProps->SetChainKnown(false);
            pProps->SetContentMark(CONTENT_MARK_OVERWRITTEN);
            // Nothing of it is left where live files hold its start (its chain was freed) and
            // every cluster after it; a chain that another merely runs into may be its own chain,
            // left in the FAT.
            if (bLiveFirst)
                m_GoneChecks.push_back(pProps);
            continue;
        }
        // Its own chain, which no live file uses. A chain that runs into a live file's (a
        // cross-link) holds that file's bytes; and where some folder could not be read, a live
        // file there may own the chain unseen.
        if (RunsMeetLiveChain(pProps))
            pProps->SetContentMark(CONTENT_MARK_OVERWRITTEN);
        else if (m_bDirectoryUnread)
            pProps->SetContentMark(CONTENT_MARK_UNVERIFIED);
    }
    for (CFATFileProperties* pProps : m_UnknownChecks) {
        if (IsOverwrittenMark(pProps->GetContentMark()))
            continue;
        // Clusters whose entries no copy of the FAT gave: a live file's chain that reaches one
        // says it is in use; nothing says one is free.
        IDataRunList* pRuns = pProps->GetDataRunList();
        if (pRuns == nullptr)
            continue;
        uint8_t nMark = CONTENT_MARK_NONE;
        ForEachCluster(*pRuns, [&](uint64_t nCluster) {
            if (IsLiveCluster(nCluster))
                nMark = CONTENT_MARK_OVERWRITTEN;
            else if (nCluster > UINT32_MAX || !IsEntryKnown(static_cast<uint32_t>(nCluster)))
                nMark = CONTENT_MARK_UNVERIFIED;
            return nMark != CONTENT_MARK_OVERWRITTEN;
        });
        delete pRuns;
        if (nMark != CONTENT_MARK_NONE)
            pProps->SetContentMark(nMark);
    }
    for (CFATFileProperties* pProps : m_GoneChecks)
        if (pProps->GetContentMark() == CONTENT_MARK_OVERWRITTEN && AllClustersLive(pProps))
            pProps->SetContentMark(CONTENT_MARK_GONE);
}

void CFATBuildContext::FindPassedOwners(
    const std::vector<uint8_t, CEngineAllocator<uint8_t>>& passedBits,
    std::unordered_map<uint64_t, uint64_t, std::hash<uint64_t>, std::equal_to<uint64_t>,
                       CEngineAllocator<std::pair<const uint64_t, uint64_t>>>* pOwners)
{
    // Every live chain is walked; chains that join or loop are walked again, within a bound of
    // steps past which the clusters not reached stay without an owner (and are not settled).
    uint64_t ullStepsLeft = 2 * m_ullClusterCount + m_LiveHeads.size();
    for (const LIVE_HEAD& head : m_LiveHeads) {
        uint64_t nCluster = head.nCluster;
        // A folder grows as entries are added: its times vouch for its first cluster alone.
        uint64_t ullLatest = head.ullLatest;
        while (IsDataCluster(nCluster) && ullStepsLeft > 0) {
            --ullStepsLeft;
            if (TestClusterBit(passedBits.data(), nCluster - FAT_FIRST_DATA_CLUSTER)) {
                const uint64_t ullTime = ullLatest != kOwnerTimeUnknown || !head.bFolder
                                             ? ullLatest
                                             : FolderClusterTime(static_cast<uint32_t>(nCluster));
                const auto it = pOwners->emplace(nCluster, ullTime).first;
                it->second = std::max(it->second, ullTime);
            }
            if (!IsEntryKnown(static_cast<uint32_t>(nCluster)))
                break;
            nCluster = NextCluster(static_cast<uint32_t>(nCluster));
            if (head.bFolder)
                ullLatest = kOwnerTimeUnknown;
        }
    }
}

void CFATBuildContext::SettlePassedClusters()
{
    // A found file whose walk passed clusters in use went round them when it was written, where
    // every one of them is held by a live file written before it: it then left them alone, and
    // its guess is as good as that of any walk. Otherwise one of them may have been its own,
    // given to another file after the delete: it is marked as using other files' clusters.
    if (m_PassChecks.empty())
        return;
    std::vector<uint8_t, CEngineAllocator<uint8_t>> passedBits(ClusterBitmapBytes(m_ullClusterCount), 0);
    std::vector<CFATFileProperties*, CEngineAllocator<CFATFileProperties*>> judged;
    for (CFATFileProperties* pProps : m_PassChecks) {
        IDataRunList* pRuns = pProps->GetDataRunList();
        uint64_t ullPassed = 0;
        if (pRuns != nullptr) {
            ForEachPassedStretch(*pRuns, m_ullClusterCount, [&](uint64_t ullFirst, uint64_t ullEnd) {
                ullPassed += ullEnd - ullFirst;
                for (uint64_t n = ullFirst; n < ullEnd && ullPassed <= kMostPassedClusters; ++n)
                    SetClusterBit(passedBits.data(), n);
            });
            delete pRuns;
        }
        if (pRuns == nullptr || ullPassed > kMostPassedClusters || EarliestTime(pProps) == 0)
            pProps->SetContentMark(CONTENT_MARK_OVERWRITTEN);
        else
            judged.push_back(pProps);
    }
    m_PassChecks.clear();
    if (judged.empty())
        return;
    std::unordered_map<uint64_t, uint64_t, std::hash<uint64_t>, std::equal_to<uint64_t>,
                       CEngineAllocator<std::pair<const uint64_t, uint64_t>>>
        owners;
    FindPassedOwners(passedBits, &owners);
    for (CFATFileProperties* pProps : judged) {
        const uint64_t ullEarliest = EarliestTime(pProps);
        bool bSettled = true;
        IDataRunList* pRuns = pProps->GetDataRunList();
        ForEachPassedStretch(*pRuns, m_ullClusterCount, [&](uint64_t ullFirst, uint64_t ullEnd) {
            for (uint64_t n = ullFirst; n < ullEnd && bSettled; ++n) {
                const uint64_t nCluster = n + FAT_FIRST_DATA_CLUSTER;
                // A bad-cluster mark holds no file; a free cluster was passed as another file's
                // (its start was seen there), not as one in use.
                const uint32_t nEntry = NextCluster(static_cast<uint32_t>(nCluster));
                if (IsBadEntry(m_nFATType, nEntry) || IsFreeEntry(nEntry))
                    continue;
                const auto it = owners.find(nCluster);
                bSettled = it != owners.end() && it->second < ullEarliest;
            }
        });
        delete pRuns;
        if (!bSettled)
            pProps->SetContentMark(CONTENT_MARK_OVERWRITTEN);
    }
}

uint64_t CFATBuildContext::FolderClusterTime(uint32_t nCluster)
{
    // An entry is written into a cluster the folder already holds: the cluster was given to the
    // folder no later than the earliest creation time of the entries it holds (deleted ones
    // too: they were written there as well).
    if (m_nSectorsPerCluster > kMaxStretchSectors ||
        !ReadSectors(m_pBuffer, ClusterSector(nCluster), m_nSectorsPerCluster))
        return kOwnerTimeUnknown;
    uint64_t ullEarliest = kOwnerTimeUnknown;
    const size_t nBytes = static_cast<size_t>(m_nSectorsPerCluster) * STORAGE_UNIT_BYTES;
    for (size_t nOffset = 0; nOffset + FAT_DIR_ENTRY_BYTES <= nBytes; nOffset += FAT_DIR_ENTRY_BYTES) {
        CFATDirEntry entry(m_pBuffer + nOffset);
        if (entry.IsEndMarker())
            break;
        if (entry.IsLongNameEntry() || entry.IsVolumeLabel() || !entry.AttachAndCheck(m_pBuffer + nOffset))
            continue;
        FILETIME ftCreation{0};
        if (rvd::DosDateTimeToFileTime(entry.GetCreationDate(), entry.GetCreationTime(), ftCreation) &&
            ftCreation.qwTicks != 0)
            ullEarliest = std::min(ullEarliest, ftCreation.qwTicks);
    }
    return ullEarliest;
}

uint64_t CFATBuildContext::FindChainedSector(uint64_t ullFrom, uint64_t ullEnd)
{
    if (!HasFAT() || m_nSectorsPerCluster == 0 || ullFrom >= ullEnd || ullFrom < m_ullCluster2)
        return ullEnd;
    const uint64_t ullLast = FAT_FIRST_DATA_CLUSTER + (ullEnd - 1 - m_ullCluster2) / m_nSectorsPerCluster;
    for (uint64_t nCluster = FAT_FIRST_DATA_CLUSTER + (ullFrom - m_ullCluster2) / m_nSectorsPerCluster;
         nCluster <= ullLast && IsDataCluster(nCluster); ++nCluster) {
        const uint32_t nEntry = NextCluster(static_cast<uint32_t>(nCluster));
        if (!IsFreeEntry(nEntry) && !IsBadEntry(m_nFATType, nEntry) && IsEntryKnown(static_cast<uint32_t>(nCluster)))
            return std::max(ullFrom, ClusterSector(nCluster));
    }
    return ullEnd;
}
