/*
 * Keeps one bit per volume cluster, set where the cluster is in use now, and uses it to judge
 * deleted files. The bits come either from the $Bitmap stream, found through the $MFT runs and
 * read in chunks, or from the runs of live files via StartGathering, GatherLiveFiles and AddRun.
 * m_bIncomplete records that parts of $Bitmap stayed unread, so live runs are added over those
 * bits instead of replacing them. m_bKnown gates every query: until a load or gathering succeeds,
 * AnyInUse reports nothing in use, FindInUse returns the end and MarkOverwrittenFiles does
 * nothing, so the set must be filled before marking.
 */
#include "NTFSClusterCheck.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "ClusterUseBitMap.h"
#include "FileNode.h"
#include "FileRecordHolder.h"
#include "FileTreeWalk.h"
#include "IStorageDevice.h"
#include "NTFSFileProperties.h"
#include "NTFSFileRecordAttribute.h"
#include "NTFSLayout.h"
#include "NTFSRecordMapping.h"
#include "NTFSRunList.h"

namespace {

typedef std::vector<uint8_t, CEngineAllocator<uint8_t>> CByteBuffer;

// Sectors of $Bitmap read at once.
const uint32_t kBitmapChunkSectors = 2048;
// A $Bitmap larger than this (a volume of more than 2^32 clusters, 16 TiB in 4 KiB clusters) is
// not read: the check is left out rather than the memory taken.
const uint64_t kMostBitmapBytes = 1ull << 29;

// Deleted status and not a folder; this is the only test MarkOverwrittenFiles applies, so a found
// file without the deleted bit is never marked there.
bool IsNotLive(IFileProperties* pProperties)
{
    return (pProperties->GetStatus() & NTFS_STATUS_DELETED) != 0 &&
           (pProperties->GetAttributes() & FILE_ATTR_DIRECTORY) == 0;
}

} // namespace

bool CNTFSInUseClusters::LoadBitmap(IStorageDevice* pDevice, uint64_t ullPartitionStart, uint32_t nSectorsPerCluster,
                                    const CNTFSRunList& mftRuns, uint32_t nSectorsPerRecord, uint64_t ullVolumeClusters)
{
    // Every early return below leaves the object empty and unknown, so a failed load never leaves
    // an earlier bitmap or gathered set answering queries.
    m_bKnown = false;
    m_bIncomplete = false;
    m_Bits.clear();
    m_ullClusters = 0;
    // Records of more than 8 sectors are refused, which also bounds the size of the record buffer.
    if (pDevice == nullptr || nSectorsPerCluster == 0 || nSectorsPerRecord == 0 || nSectorsPerRecord > 8)
        return false;
    const uint64_t ullSector = RecordNumberToSector(ntfs::kBitmapRecordNumber, ullPartitionStart, nSectorsPerCluster,
                                                    mftRuns, nSectorsPerRecord);
    if (ullSector == NTFS_UNKNOWN_SECTOR)
        return false;
    const size_t nRecordBytes = static_cast<size_t>(nSectorsPerRecord) * STORAGE_UNIT_BYTES;
    CByteBuffer record(nRecordBytes, 0);
    if (!pDevice->ReadSectors(record.data(), ullSector, nSectorsPerRecord))
        return false;
    CNTFSRunList runs;
    int64_t llRealSize = 0;
    {
        const CFileRecordHolder holder(record.data(), nRecordBytes, false);
        if (!holder.IsValid() || !holder.IsInUse() || !CollectDataRuns(holder, &runs, false, &llRealSize))
            return false;
    }
    if (llRealSize <= 0 || runs.IsEmpty() || ullVolumeClusters == 0)
        return false;
    // Bytes read are the smaller of the stream's real size and one bit per volume cluster rounded
    // up: 1,000,003 clusters give 125,001 bytes, so a damaged huge size asks for no more.
    const uint64_t ullBytes = std::min(static_cast<uint64_t>(llRealSize), (ullVolumeClusters + 7) / 8);
    // Past 2^29 bytes the load returns false rather than allocate, and nothing is known.
    if (ullBytes > kMostBitmapBytes)
        return false;
    m_Bits.assign(static_cast<size_t>(ullBytes), 0);
    const uint64_t ullClusterBytes = static_cast<uint64_t>(nSectorsPerCluster) * STORAGE_UNIT_BYTES;
    CByteBuffer chunk(static_cast<size_t>(kBitmapChunkSectors) * STORAGE_UNIT_BYTES, 0);
    uint64_t ullDone = 0;
    for (const NTFS_RUN* pRun : runs) {
        if (ullDone >= ullBytes)
            break;
        // The run length is compared with the bytes left divided by the cluster size so no
        // multiplication can overflow: with 4096-byte clusters and 10,000 bytes left, a 3-cluster
        // run (3 > 2) takes just 10,000 bytes, a 2-cluster run takes 8,192.
        const uint64_t ullRunBytes = pRun->ullLength > (ullBytes - ullDone) / ullClusterBytes
                                         ? ullBytes - ullDone
                                         : pRun->ullLength * ullClusterBytes;
        if (pRun->llLcn < 0) {
            // A sparse stretch of $Bitmap: nothing says what it holds.
            m_bIncomplete = true;
            // Its bits stay zero from the assign above; counting its bytes as done keeps later
            // runs at their right offset.
            ullDone += ullRunBytes;
            continue;
        }
        const uint64_t ullLcn = static_cast<uint64_t>(pRun->llLcn);
        // Skips a run whose first sector, ullPartitionStart plus LCN times sectors per cluster,
        // would pass 2^64 - 1; its bytes stay zero and count as unknown.
        if (ullLcn > (~0ull - ullPartitionStart) / nSectorsPerCluster - 1) {
            m_bIncomplete = true;
            ullDone += ullRunBytes;
            continue;
        }
        uint64_t ullRead = ullPartitionStart + ullLcn * nSectorsPerCluster;
        uint64_t ullLeft = ullRunBytes;
        while (ullLeft > 0) {
            // Each piece is at most one chunk; the last may end inside a sector, so the sector
            // count rounds up while only ullPiece bytes are copied.
            const uint64_t ullPiece = std::min<uint64_t>(ullLeft, chunk.size());
            const uint32_t nSectors = static_cast<uint32_t>((ullPiece + STORAGE_UNIT_BYTES - 1) / STORAGE_UNIT_BYTES);
            // A sector that does not read comes back as zeros, which would say "free": the
            // clusters it covers are not known, and the live files' runs tell for them.
            if (pDevice->ReadSectors(chunk.data(), ullRead, nSectors)) {
                // A read can succeed while some of its sectors are reported unreadable; only those
                // sectors are zeroed, found by asking one sector at a time.
                if (pDevice->CountUnreadableSectors(ullRead, nSectors) != 0) {
                    m_bIncomplete = true;
                    for (uint32_t s = 0; s < nSectors; ++s)
                        if (pDevice->CountUnreadableSectors(ullRead + s, 1) != 0)
                            memset(chunk.data() + static_cast<size_t>(s) * STORAGE_UNIT_BYTES, 0, STORAGE_UNIT_BYTES);
                }
                memcpy(m_Bits.data() + ullDone, chunk.data(), static_cast<size_t>(ullPiece));
            } else {
                // The whole piece is left as zeros and the set is marked incomplete.
                m_bIncomplete = true;
                memset(m_Bits.data() + ullDone, 0, static_cast<size_t>(ullPiece));
            }
            ullDone += ullPiece;
            ullLeft -= ullPiece;
            // Advances by whole sectors, matching the rounded-up read.
            ullRead += nSectors;
        }
    }
    // What the runs do not reach is not known either.
    if (ullDone < ullBytes)
        m_bIncomplete = true;
    // The set spans ullBytes times 8 clusters, up to 7 more than the volume, or fewer when the
    // stream's real size is short.
    m_ullClusters = ullBytes * 8;
    m_bKnown = true;
    return true;
}

// In any case other than a partly read $Bitmap, a fully read one included, StartGathering replaces
// the set with an empty one of ullClusters clusters and the walk is skipped if that fails; over a
// partial $Bitmap ullClusters is not used.
void CNTFSInUseClusters::GatherLiveFiles(CFileNode* pRoot, uint64_t ullClusters)
{
    // Over a $Bitmap read in part, the live runs are added to what it told.
    if (!(m_bKnown && m_bIncomplete) && !StartGathering(ullClusters))
        return;
    std::vector<DATA_RUN> runs;
    // Deleted nodes, folders and nodes without non-resident runs are passed over; sparse runs hold
    // no clusters.
    ForEachFileNode(pRoot, [&](CFileNode* pNode) {
        IFileProperties* pProperties = pNode->GetProperties();
        if (pProperties == nullptr || (pProperties->GetStatus() & NTFS_STATUS_DELETED) != 0 ||
            (pProperties->GetAttributes() & FILE_ATTR_DIRECTORY) != 0 || !pProperties->GetNonResidentRuns(&runs))
            return;
        for (const DATA_RUN& run : runs)
            if (run.ullStart != DATA_RUN_SPARSE_START)
                AddRun(run.ullStart, run.ullLength);
    });
}

bool CNTFSInUseClusters::StartGathering(uint64_t ullClusters)
{
    m_bKnown = false;
    m_bIncomplete = false;
    m_Bits.clear();
    m_ullClusters = 0;
    // The same limit as LoadBitmap: zero clusters or more than 2^29 bitmap bytes leave nothing
    // known.
    if (ullClusters == 0 || ullClusters / 8 > kMostBitmapBytes)
        return false;
    m_Bits.assign(ClusterBitmapBytes(ullClusters), 0);
    m_ullClusters = ullClusters;
    m_bKnown = true;
    return true;
}

void CNTFSInUseClusters::AddRun(uint64_t ullFirst, uint64_t ullCount)
{
    if (!m_bKnown || ullFirst >= m_ullClusters)
        return;
    // The count is capped at the volume size before adding, so with ullFirst below the volume the
    // sum cannot wrap: with 1,000 clusters, first 990 and count 50, bits 990 to 999 are set.
    const uint64_t ullEnd = std::min(m_ullClusters, ullFirst + std::min(ullCount, m_ullClusters));
    for (uint64_t n = ullFirst; n < ullEnd; ++n)
        SetClusterBit(m_Bits.data(), n);
}

bool CNTFSInUseClusters::AnyInUse(const std::vector<DATA_RUN>& runs) const
{
    if (!m_bKnown)
        return false;
    for (const DATA_RUN& run : runs) {
        if (run.ullStart == DATA_RUN_SPARSE_START || run.ullStart >= m_ullClusters)
            continue;
        // Same clamp as AddRun: clusters of a run past the volume's end count as free.
        const uint64_t ullEnd = std::min(m_ullClusters, run.ullStart + std::min(run.ullLength, m_ullClusters));
        // A position below ullEnd is taken to mean a set bit was found.
        if (FindSetClusterBit(m_Bits.data(), run.ullStart, ullEnd) < ullEnd)
            return true;
    }
    return false;
}

uint64_t CNTFSInUseClusters::FindInUse(uint64_t ullFirst, uint64_t ullEnd) const
{
    if (!m_bKnown || ullFirst >= m_ullClusters)
        return ullEnd;
    const uint64_t ullFound = FindSetClusterBit(m_Bits.data(), ullFirst, std::min(ullEnd, m_ullClusters));
    // A hit counts only inside both the range and the volume; otherwise ullEnd itself returns,
    // even when the volume ends first: range [990, 2000) on 1,000 clusters with nothing set yields
    // 2,000.
    return ullFound < std::min(ullEnd, m_ullClusters) ? ullFound : ullEnd;
}

// Three passes: gather deleted NTFS non-folders with an in-use cluster, collect the runs of live
// files sharing their identities, then count per file the in-use clusters outside those runs. The
// vector runs is one buffer that every GetNonResidentRuns call refills.
void CNTFSInUseClusters::MarkOverwrittenFiles(CFileNode* pRoot) const
{
    if (!m_bKnown)
        return;
    std::vector<DATA_RUN> runs;
    // The files some of whose clusters are in use now; most trees have none.
    std::vector<CNTFSFileProperties*, CEngineAllocator<CNTFSFileProperties*>> inUse;
    ForEachFileNode(pRoot, [&](CFileNode* pNode) {
        IFileProperties* pProperties = pNode->GetProperties();
        if (pProperties == nullptr || pProperties->GetPropertiesKind() != PROPERTIES_KIND_NTFS ||
            !IsNotLive(pProperties) || !pProperties->GetNonResidentRuns(&runs) || !AnyInUse(runs))
            return;
        inUse.push_back(static_cast<CNTFSFileProperties*>(pProperties));
    });
    if (inUse.empty())
        return;
    // An old version or a deleted copy of a record whose live file holds the clusters is that
    // file's: the clusters are its own, not other files'. The live runs of those records only.
    std::unordered_map<uint64_t, std::vector<DATA_RUN>> live;
    // Files with FILE_IDENTITY_NONE get no entry, so none of their in-use clusters is excused.
    for (CNTFSFileProperties* pProperties : inUse)
        if (pProperties->GetFileIdentity() != FILE_IDENTITY_NONE)
            live.emplace(pProperties->GetFileIdentity(), std::vector<DATA_RUN>());
    if (!live.empty()) {
        ForEachFileNode(pRoot, [&](CFileNode* pNode) {
            IFileProperties* pProperties = pNode->GetProperties();
            if (pProperties == nullptr || pProperties->GetPropertiesKind() != PROPERTIES_KIND_NTFS ||
                (pProperties->GetStatus() & NTFS_STATUS_DELETED) != 0 ||
                (pProperties->GetAttributes() & FILE_ATTR_DIRECTORY) != 0)
                return;
            const auto it = live.find(pProperties->GetFileIdentity());
            if (it == live.end() || !pProperties->GetNonResidentRuns(&runs))
                return;
            for (const DATA_RUN& run : runs)
                if (run.ullStart != DATA_RUN_SPARSE_START && run.ullLength != 0)
                    it->second.push_back(run);
        });
        // Sorted by start and merged where they overlap (hard links list one file's runs twice).
        for (auto& entry : live) {
            std::vector<DATA_RUN>& own = entry.second;
            std::sort(own.begin(), own.end(),
                      [](const DATA_RUN& a, const DATA_RUN& b) { return a.ullStart < b.ullStart; });
            size_t nKept = 0;
            for (const DATA_RUN& run : own) {
                // The end is clamped at 2^64 - 1 so start plus length cannot wrap.
                const uint64_t ullEnd = run.ullStart + std::min<uint64_t>(run.ullLength, ~0ull - run.ullStart);
                DATA_RUN* pLast = nKept != 0 ? &own[nKept - 1] : nullptr;
                // Touching runs merge too: [10,+5), [12,+10), [30,+2) become [10,+12) and [30,+2).
                if (pLast != nullptr && run.ullStart <= pLast->ullStart + pLast->ullLength)
                    pLast->ullLength = std::max(pLast->ullLength, ullEnd - pLast->ullStart);
                else
                    own[nKept++] = DATA_RUN(run.ullStart, ullEnd - run.ullStart);
            }
            // Drops the merged-away tail, leaving the sorted, disjoint list CountInUseOutside
            // searches.
            own.resize(nKept);
        }
    }
    for (CNTFSFileProperties* pProperties : inUse) {
        const auto it = live.find(pProperties->GetFileIdentity());
        // Runs are fetched again because the passes above refilled the shared buffer.
        pProperties->GetNonResidentRuns(&runs);
        static const std::vector<DATA_RUN> noOwn;
        const std::vector<DATA_RUN>& own = it == live.end() ? noOwn : it->second;
        uint64_t ullInUse = 0, ullAll = 0;
        CountInUseOutside(runs, own, &ullInUse, &ullAll);
        // Every counted cluster in use outside the live file's runs gives gone, some give
        // overwritten; with none outside, overwritten is still set when no live file of that
        // identity gave runs, else no mark. A 4-cluster file with 2 in use, both inside its live
        // file's runs, stays unmarked.
        if (ullInUse != 0 && ullInUse == ullAll)
            pProperties->SetContentMark(CONTENT_MARK_GONE);
        else if (ullInUse != 0 || it == live.end() || it->second.empty())
            pProperties->SetContentMark(CONTENT_MARK_OVERWRITTEN);
    }
}

void CNTFSInUseClusters::CountInUseOutside(const std::vector<DATA_RUN>& runs, const std::vector<DATA_RUN>& own,
                                           uint64_t* pullInUse, uint64_t* pullAll) const
{
    *pullInUse = 0;
    *pullAll = 0;
    for (const DATA_RUN& run : runs) {
        if (run.ullStart == DATA_RUN_SPARSE_START || run.ullStart >= m_ullClusters)
            continue;
        const uint64_t ullEnd = std::min(m_ullClusters, run.ullStart + std::min(run.ullLength, m_ullClusters));
        // Goes cluster by cluster with a binary search per in-use one, so the cost grows with the
        // file's clusters times the log of the own-run count.
        for (uint64_t n = run.ullStart; n < ullEnd; ++n) {
            ++*pullAll;
            if (!TestClusterBit(m_Bits.data(), n))
                continue;
            // The last of the own runs (sorted, apart) that starts at or before n.
            const auto it = std::upper_bound(own.begin(), own.end(), n,
                                             [](uint64_t ull, const DATA_RUN& r) { return ull < r.ullStart; });
            // n is excused when it lies in that run: own [10,+12) and n = 15 give 15 - 10 = 5 <
            // 12, not counted; n = 25 gives 15, counted.
            if (it == own.begin() || n - (it - 1)->ullStart >= (it - 1)->ullLength)
                ++*pullInUse;
        }
    }
}
