// The walks of deleted files over the free clusters, checked by the bytes at their clusters'
// starts: a cluster past a file's first that begins with the start of the file's own format
// (a JPEG's FF D8 FF) holds another file's start, never the middle of this one.
//
// On media a next-fit allocator fills (cameras), a photo written around a live photo, which is
// deleted later, now has a walk that runs into that photo's freed clusters: the FAT tells
// nothing, the bytes do. The other file's format measures how far it reaches; where all of that
// is free, it lay there when the found file was written (next-fit goes round it), and the walk
// goes round it too. Where its end cannot be told, the walk ends before it and the file is
// marked cut, never written with another file's start as its middle. A file whose own first
// cluster does not begin with its format's start holds another file's bytes there: its claim on
// that cluster weighs no more than a guess (a photo written later over it is not warned for it).
#include "FATBuildContext.h"

#include <algorithm>

#include "FileHeadCheck.h"
#include "RawFileAnalyser.h"
#include "RawFileAnalyserList.h"
#include "RawFileInfo.h"
#include "Veskel.h"

using namespace fat_build;

namespace {

// Other files' starts gone round per found file at most; at one more the walk ends there.
const int kMostForeignSkips = 8;
// Other files measured per build at most (a length rule may read far on a damaged or hostile
// volume); past them a walk ends at the start it meets.
const uint32_t kMostMeasuredStarts = 4096;
// Clusters up to this many sectors are read whole, a stretch of them at once; of larger ones only
// the first sector each.
const uint32_t kWholeClusterSectors = 8;

// Calls fn(index, offset) with every cluster of the runs (data-area index, byte offset in the
// file) from byte ullFrom on, until it returns false.
template <class FCluster>
void ForEachClusterFrom(const IDataRunList& runs, uint64_t ullClusterBytes, uint64_t ullFrom, FCluster fn)
{
    uint64_t ullOffset = 0;
    for (size_t i = 0; i < runs.GetRunCount(); ++i) {
        const DATA_RUN& run = runs.GetRun(i);
        const uint64_t ullRunBytes = run.ullLength * ullClusterBytes;
        if (ullOffset + ullRunBytes <= ullFrom) {
            ullOffset += ullRunBytes;
            continue;
        }
        for (uint64_t n = 0; n < run.ullLength; ++n, ullOffset += ullClusterBytes)
            if (ullOffset >= ullFrom && !fn(run.ullStart + n, ullOffset))
                return;
    }
}

} // namespace

void CFATBuildContext::SettleForeignStarts()
{
    // In the order of their first clusters: the reads go up the volume as the walks do.
    std::sort(m_StartChecks.begin(), m_StartChecks.end(), [](CFATFileProperties* pA, CFATFileProperties* pB) {
        return pA->GetFirstCluster() < pB->GetFirstCluster();
    });
    for (CFATFileProperties* pProps : m_StartChecks) {
        if (IsCancelRequested())
            break;
        // A walk its reader judged overwritten is no guess to mend.
        if (IsOverwrittenMark(pProps->GetContentMark()))
            continue;
        SettleForeignStart(pProps);
    }
    DebugTrace("Walks over the free clusters checked for other files' starts: %zu", m_StartChecks.size());
    m_StartChecks.clear();
}

void CFATBuildContext::SettleForeignStart(CFATFileProperties* pProps)
{
    const uint64_t ullClusterBytes = static_cast<uint64_t>(m_nSectorsPerCluster) * STORAGE_UNIT_BYTES;
    if (m_nSectorsPerCluster == 0 || m_nSectorsPerCluster > kMaxStretchSectors)
        return;
    // The file's own head: a JPEG's EXIF segment holds a thumbnail that starts as a JPEG does.
    if (!ReadSectors(m_pBuffer, ClusterSector(pProps->GetFirstCluster()), 1))
        return;
    if (!rvd::IsStartOfNamedFormat(pProps->GetName(), m_pBuffer, STORAGE_UNIT_BYTES)) {
        // Its first cluster holds another file's bytes (the copy-out and the preview say so from
        // its head): nothing of its walk is known to be its own, and its claim there weighs no
        // more than a guess against other files'.
        pProps->SetHeadLost();
        return;
    }
    const uint64_t ullPreview = rvd::OwnPreviewBytes(pProps->GetName(), m_pBuffer, STORAGE_UNIT_BYTES);
    CClusterSpans skipped;
    uint64_t ullFrom = std::max(ullClusterBytes, ullPreview);
    for (;;) {
        uint64_t ullIndex = 0;
        uint64_t ullOffset = 0;
        if (!FindForeignStart(pProps, ullFrom, ullPreview, &ullIndex, &ullOffset))
            return;
        const uint64_t ullClusters =
            skipped.size() < static_cast<size_t>(kMostForeignSkips) ? MeasureForeignFile(ullIndex) : 0;
        if (ullClusters == 0) {
            // Where the other file ends is not known: the walk ends where it begins.
            DebugTrace("Found file %s: another file starts in cluster %llu of its walk; cut there", pProps->GetName(),
                       static_cast<unsigned long long>(ullIndex + FAT_FIRST_DATA_CLUSTER));
            RewalkFreeClusters(pProps, ullOffset, skipped);
            pProps->SetContentMark(CONTENT_MARK_ENDS_AT_OTHER_START);
            return;
        }
        skipped.push_back(CLUSTER_SPAN{ullIndex, ullIndex + ullClusters});
        RewalkFreeClusters(pProps, pProps->GetSize(), skipped);
        ullFrom = ullOffset;
    }
}

void CFATBuildContext::RewalkFreeClusters(CFATFileProperties* pProps, uint64_t ullSize, const CClusterSpans& skipped)
{
    m_Runs.Clear();
    FREE_WALK walk;
    if (!WalkFreeClusters(pProps->GetFirstCluster(), ullSize, &skipped, &walk))
        return; // its first cluster is free and no other file's: never reached
    pProps->PackDataRuns(&m_Runs);
    if (walk.bPassedUsed && std::find(m_PassChecks.begin(), m_PassChecks.end(), pProps) == m_PassChecks.end())
        m_PassChecks.push_back(pProps);
    if (walk.bUnknown && std::find(m_UnknownChecks.begin(), m_UnknownChecks.end(), pProps) == m_UnknownChecks.end())
        m_UnknownChecks.push_back(pProps);
}

bool CFATBuildContext::FindForeignStart(CFATFileProperties* pProps, uint64_t ullFrom, uint64_t ullPreview,
                                        uint64_t* pullIndex, uint64_t* pullOffset)
{
    IDataRunList* pRuns = pProps->GetDataRunList();
    if (pRuns == nullptr)
        return false;
    const uint64_t ullClusterBytes = static_cast<uint64_t>(m_nSectorsPerCluster) * STORAGE_UNIT_BYTES;
    const bool bWhole = m_nSectorsPerCluster <= kWholeClusterSectors;
    const uint64_t ullStretchClusters = bWhole ? kMaxStretchSectors / m_nSectorsPerCluster : 1;
    // The stretch of clusters in m_pBuffer: data-area indexes [ullHeldFirst, ullHeldEnd).
    uint64_t ullHeldFirst = 0;
    uint64_t ullHeldEnd = 0;
    bool bFound = false;
    ForEachClusterFrom(*pRuns, ullClusterBytes, ullFrom, [&](uint64_t ullIndex, uint64_t ullOffset) {
        if (ullOffset < ullPreview)
            return true;
        if (ullIndex < ullHeldFirst || ullIndex >= ullHeldEnd) {
            // The clusters from here to the end of the volume's data area, as many as the buffer
            // holds; the walk takes them in order far more often than not.
            const uint64_t ullCount = std::min(ullStretchClusters, m_ullClusterCount - ullIndex);
            const uint64_t ullSector = ClusterSector(ullIndex + FAT_FIRST_DATA_CLUSTER);
            if (bWhole)
                ReadSectors(m_pBuffer, ullSector, ullCount * m_nSectorsPerCluster);
            else
                ReadSectors(m_pBuffer, ullSector, 1);
            ullHeldFirst = ullIndex;
            ullHeldEnd = ullIndex + ullCount;
        }
        const uint8_t* pStart = m_pBuffer + (ullIndex - ullHeldFirst) * (bWhole ? ullClusterBytes : 0);
        if (rvd::IsStartOfNamedFormat(pProps->GetName(), pStart, STORAGE_UNIT_BYTES)) {
            *pullIndex = ullIndex;
            *pullOffset = ullOffset;
            bFound = true;
        }
        return !bFound;
    });
    delete pRuns;
    return bFound;
}

uint64_t CFATBuildContext::MeasureForeignFile(uint64_t ullIndex)
{
    if (m_nMeasuredStarts >= kMostMeasuredStarts)
        return 0;
    ++m_nMeasuredStarts;
    if (m_pStartAnalysers == nullptr) {
        m_pStartAnalysers = new CRawFileAnalyserList();
        AddAllRawFileAnalysers(*m_pStartAnalysers);
    }
    const uint64_t ullSector = ClusterSector(ullIndex + FAT_FIRST_DATA_CLUSTER);
    uint8_t abySector[STORAGE_UNIT_BYTES];
    if (!ReadSectors(abySector, ullSector, 1))
        return 0;
    // The first analyser whose header test takes the sector, as the carving's search tries them.
    CRawFileInfo probe;
    IRawFileAnalyser* pAnalyser = nullptr;
    for (IRawFileAnalyser* pCandidate : *m_pStartAnalysers) {
        probe = CRawFileInfo();
        if (GuardedAnalyzeFileHeader(pCandidate, abySector, sizeof(abySector), &probe)) {
            pAnalyser = pCandidate;
            break;
        }
    }
    if (pAnalyser == nullptr)
        return 0;
    if (probe.GetSize() == 0) {
        probe.SetStartSector(ullSector);
        probe.SetGroup(pAnalyser->m_nFileType);
        probe.SetAnalyser(pAnalyser);
        bool bThrew = false;
        GuardedAnalyzeFileSize(pAnalyser, &probe, m_pDevice, &bThrew);
        if (bThrew || probe.IsCut() || probe.GetSize() >= pAnalyser->GetSearchBound())
            return 0;
    }
    const uint64_t ullClusterBytes = static_cast<uint64_t>(m_nSectorsPerCluster) * STORAGE_UNIT_BYTES;
    const uint64_t ullClusters = (probe.GetSize() + ullClusterBytes - 1) / ullClusterBytes;
    if (ullClusters == 0 || ullClusters > m_ullClusterCount - ullIndex)
        return 0;
    // Every cluster it covers is free: it lay there whole, and no file holds any of it now.
    for (uint64_t n = 0; n < ullClusters; ++n) {
        const uint32_t nCluster = static_cast<uint32_t>(ullIndex + n + FAT_FIRST_DATA_CLUSTER);
        if (!IsFreeEntry(NextCluster(nCluster)) || !IsEntryKnown(nCluster))
            return 0;
    }
    return ullClusters;
}
