// The FAT build's file data: runs from a FAT chain or, for a deleted file, from its first cluster
// over the free clusters, and the cluster-use bitmap they fill.
#include "FATBuildContext.h"

#include <algorithm>

#include "ClusterUseBitMap.h"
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
    // cluster upwards. A cluster whose entry is not free (in a chain, or ending one) is another
    // file's and is passed over; the walk ends at the volume's last cluster whatever the FAT
    // holds, and a block of clusters with none free is passed at once. Whether the file was
    // written around such a cluster, or the cluster was given to another file after the delete
    // (the file's own bytes in it lost, and the free clusters after it some other deleted
    // file's), cannot be told: either way the file is marked as using clusters other files use.
    // A bad-cluster mark holds no file and is passed over without a mark.
    const uint64_t ullClusterBytes = static_cast<uint64_t>(m_nSectorsPerCluster) * STORAGE_UNIT_BYTES;
    const bool bUnknowns = m_pFAT->HasUnknownSectors();
    bool bPassedUsed = false;
    bool bUnknown = false;
    uint64_t ullGathered = 0;
    for (uint64_t nCluster = nFirstCluster; ullGathered < ullSize && IsDataCluster(nCluster); ++nCluster) {
        const uint64_t nBlock = (nCluster - FAT_FIRST_DATA_CLUSTER) / kFreeSearchBlock;
        bool bBlockInUse = false;
        if (!BlockHasFreeCluster(nBlock, &bBlockInUse)) {
            bPassedUsed = bPassedUsed || bBlockInUse;
            nCluster = (nBlock + 1) * kFreeSearchBlock + FAT_FIRST_DATA_CLUSTER - 1;
            continue;
        }
        const uint32_t nEntry = NextCluster(static_cast<uint32_t>(nCluster));
        if (!IsFreeEntry(nEntry)) {
            if (!IsBadEntry(m_nFATType, nEntry))
                bPassedUsed = true;
            continue;
        }
        // An entry no copy of the FAT gave reads as free: the cluster is taken, and judged
        // once the live files' chains are known.
        if (bUnknowns && !IsEntryKnown(static_cast<uint32_t>(nCluster)))
            bUnknown = true;
        m_Runs.AddRun(DATA_RUN(nCluster - FAT_FIRST_DATA_CLUSTER, 1));
        ullGathered += ullClusterBytes;
    }
    if (m_Runs.GetRunCount() == 0)
        return false;
    if (bPassedUsed)
        pProps->SetContentMark(CONTENT_MARK_OVERWRITTEN);
    else if (bUnknown)
        m_UnknownChecks.push_back(pProps);
    return true;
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
    for (uint32_t nHead : m_LiveHeads) {
        uint64_t nCluster = nHead;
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

void CFATBuildContext::CheckFoundFiles()
{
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
        IDataRunList* pRuns = pProps->GetDataRunList();
        bool bLive = false;
        if (pRuns != nullptr) {
            ForEachCluster(*pRuns, [&](uint64_t nCluster) {
                bLive = IsLiveCluster(nCluster);
                return !bLive;
            });
            delete pRuns;
        }
        if (bLive)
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
