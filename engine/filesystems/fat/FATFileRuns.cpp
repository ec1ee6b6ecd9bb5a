// The FAT build's file data: runs from a FAT chain or, for a deleted file, from its first cluster
// over the free clusters, and the cluster-use bitmap they fill.
#include "FATBuildContext.h"

#include <algorithm>

#include "ClusterUseBitMap.h"
#include "Veskel.h"

using namespace fat_build;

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

bool CFATBuildContext::BlockHasFreeCluster(uint64_t nBlock)
{
    if (m_FreeBlocks.empty())
        m_FreeBlocks.assign((m_ullClusterCount + kFreeSearchBlock - 1) / kFreeSearchBlock, kBlockNotSearched);
    uint8_t& nState = m_FreeBlocks[nBlock];
    if (nState == kBlockNotSearched) {
        nState = 0;
        const uint64_t ullEnd = std::min(m_ullClusterCount, (nBlock + 1) * kFreeSearchBlock);
        for (uint64_t n = nBlock * kFreeSearchBlock; n < ullEnd && nState == 0; ++n)
            if (IsFreeEntry(NextCluster(static_cast<uint32_t>(n + FAT_FIRST_DATA_CLUSTER))))
                nState = 1;
    }
    return nState == 1;
}

bool CFATBuildContext::BuildFileRuns(CFATFileProperties* pProps, uint32_t nFirstCluster, uint64_t ullSize, bool bDeleted)
{
    m_Runs.Clear();
    if (bDeleted && HasFAT() && IsDataCluster(nFirstCluster) &&
        !IsFreeEntry(NextCluster(static_cast<uint32_t>(nFirstCluster)))) {
        // The deleted file's first cluster belongs to another file now: its start is gone, and
        // with it all that tells where the rest lay. A free cluster further on is some other
        // deleted file's as likely as its own, so none is taken in its place: the file is listed
        // where it lay, marked overwritten, and never passed off as recovered.
        if (!FollowChain(nFirstCluster, ullSize, false))
            return false;
        pProps->SetContentMark(CONTENT_MARK_OVERWRITTEN);
    } else if (bDeleted && HasFAT()) {
        // The deleted file's chain is gone: it is taken to lie in the free clusters from its first
        // cluster (free, above) upwards. A cluster whose entry is not free (in a chain, bad, or
        // ending a chain) belongs to something else and is passed over: a file written since
        // then between two of its pieces is never copied into it. The walk ends at the volume's last cluster whatever the FAT holds;
        // a block of clusters with none free is passed at once.
        const uint64_t ullClusterBytes = static_cast<uint64_t>(m_nSectorsPerCluster) * STORAGE_UNIT_BYTES;
        uint64_t ullGathered = 0;
        for (uint64_t nCluster = nFirstCluster; ullGathered < ullSize && IsDataCluster(nCluster); ++nCluster) {
            const uint64_t nBlock = (nCluster - FAT_FIRST_DATA_CLUSTER) / kFreeSearchBlock;
            if (!BlockHasFreeCluster(nBlock)) {
                nCluster = (nBlock + 1) * kFreeSearchBlock + FAT_FIRST_DATA_CLUSTER - 1;
                continue;
            }
            if (!IsFreeEntry(NextCluster(static_cast<uint32_t>(nCluster))))
                continue;
            m_Runs.AddRun(DATA_RUN(nCluster - FAT_FIRST_DATA_CLUSTER, 1));
            ullGathered += ullClusterBytes;
        }
        if (m_Runs.GetRunCount() == 0)
            return false;
    } else {
        if (!FollowChain(nFirstCluster, ullSize, !bDeleted))
            return false;
        MarkRunsUsed();
    }
    pProps->PackDataRuns(&m_Runs);
    return pProps->HasDataRuns();
}
