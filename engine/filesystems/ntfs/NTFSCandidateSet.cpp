/*
 * Builds NTFS partition candidates from two kinds of evidence (a file record seen at a sector with
 * its cluster number, or an NTFS boot sector) and keeps them in a set that owns them. Each
 * candidate is heap-allocated by NewCandidate and is owned by whoever holds it next: a caller's
 * list, the set after Insert or AdoptCandidate, or the list filled by ReleaseAll. Candidates the
 * set judges equal are merged by OR-ing their flags. A candidate whose flags drop to zero is
 * removed and deleted.
 */
#include "NTFSCandidateSet.h"

#include "DiskInfo.h"
#include "NTFSDBR.h"

namespace {

// The smallest volume a candidate may describe, in sectors.
const uint64_t kMinimumSectors = 8;

// The cluster count rounds the usable sectors down, and the sector count is that many whole
// clusters. Example: 1003 usable sectors at 8 per cluster give 125 clusters and 1000 sectors.
CSearchedNTFSPartitionInfo* NewCandidate(uint64_t ullStart, uint32_t nSectorsPerCluster, uint64_t ullUsable,
                                         uint32_t dwFlags)
{
    CSearchedNTFSPartitionInfo* pCandidate = new CSearchedNTFSPartitionInfo();
    pCandidate->m_nFileSystemKind = FILE_SYSTEM_NTFS;
    pCandidate->m_bySectorsPerCluster = nSectorsPerCluster;
    pCandidate->m_ullEvidenceSector = ullStart;
    pCandidate->m_ullClusterCount = ullUsable / nSectorsPerCluster;
    pCandidate->m_ullSectorCount = pCandidate->m_ullClusterCount * nSectorsPerCluster;
    pCandidate->m_dwFlags = dwFlags;
    pCandidate->m_ullRecordMatches = 0;
    return pCandidate;
}

} // namespace

CNTFSCandidateSet::~CNTFSCandidateSet()
{
    for (CSearchedNTFSPartitionInfo* pCandidate : m_Set)
        delete pCandidate;
}

CSearchedNTFSPartitionInfo* CNTFSCandidateSet::Find(const CSearchedNTFSPartitionInfo* pProbe) const
{
    if (pProbe == nullptr)
        return nullptr;
    // The set stores non-const pointers, so the probe is cast only to look it up; find does not
    // change it.
    auto it = m_Set.find(const_cast<CSearchedNTFSPartitionInfo*>(pProbe));
    return it == m_Set.end() ? nullptr : *it;
}

bool CNTFSCandidateSet::Insert(CSearchedNTFSPartitionInfo* pCandidate)
{
    if (pCandidate == nullptr)
        return false;
    return m_Set.insert(pCandidate).second;
}

bool CNTFSCandidateSet::UpdateCandidateFlags(const CSearchedNTFSPartitionInfo* pProbe, uint32_t dwAdd, uint32_t dwClear)
{
    if (pProbe == nullptr)
        return false;
    auto it = m_Set.find(const_cast<CSearchedNTFSPartitionInfo*>(pProbe));
    if (it == m_Set.end())
        return false;
    CSearchedNTFSPartitionInfo* pCandidate = *it;
    // Clearing is applied before adding, so a bit present in both dwClear and dwAdd ends up set.
    pCandidate->m_dwFlags = (pCandidate->m_dwFlags & ~dwClear) | dwAdd;
    // A candidate left with no flags is erased and deleted, so any pointer to it obtained from
    // Find is dangling afterwards.
    if (pCandidate->m_dwFlags == 0) {
        m_Set.erase(it);
        delete pCandidate;
    }
    return true;
}

void CNTFSCandidateSet::AdoptCandidate(CSearchedNTFSPartitionInfo* pProbe, uint32_t dwAdd)
{
    if (pProbe == nullptr)
        return;
    // When an equal candidate is already held, it takes the extra flags and the probe is deleted;
    // otherwise the set keeps the probe. Either way the caller must not use pProbe afterwards.
    if (UpdateCandidateFlags(pProbe, dwAdd, 0))
        delete pProbe;
    else
        m_Set.insert(pProbe);
}

CNTFSCandidateSet::iterator CNTFSCandidateSet::Erase(iterator it)
{
    // The pointer is taken before erase, because erase invalidates it.
    CSearchedNTFSPartitionInfo* pCandidate = *it;
    it = m_Set.erase(it);
    delete pCandidate;
    return it;
}

void CNTFSCandidateSet::ReleaseAll(CNTFSCandidateList& out)
{
    for (CSearchedNTFSPartitionInfo* pCandidate : m_Set)
        out.push_back(pCandidate);
    // Clearing the set hands ownership to out, so the destructor will not delete these candidates.
    m_Set.clear();
}

CSearchedNTFSPartitionInfo* BuildPartitionInfoAccordingtoFileRecord(uint64_t ullSector, int64_t llCluster,
                                                                    uint32_t nSectorsPerCluster, uint32_t dwFlags,
                                                                    uint64_t ullTotalSectors)
{
    if (llCluster < 0 || nSectorsPerCluster == 0 || nSectorsPerCluster > NTFS_MAX_SECTORS_PER_CLUSTER)
        return nullptr;
    const uint64_t ullCluster = static_cast<uint64_t>(llCluster);
    // This check keeps the subtraction below from wrapping. Example: sector 1000 with cluster 200
    // at 8 per cluster is rejected, because 200 > 125.
    if (ullCluster > ullSector / nSectorsPerCluster)
        return nullptr; // the start would be negative
    const uint64_t ullOffset = ullCluster * nSectorsPerCluster;
    if (ullOffset < kMinimumSectors)
        return nullptr;
    const uint64_t ullStart = ullSector - ullOffset;
    if (ullStart >= ullTotalSectors)
        return nullptr;
    // Example: sector 1000, cluster 100, 8 per cluster gives offset 800 and start 200, with every
    // sector from 200 to the device's end counted as usable.
    return NewCandidate(ullStart, nSectorsPerCluster, ullTotalSectors - ullStart, dwFlags);
}

void BuildPartitionInfoForAllClusterSizes(uint64_t ullSector, int64_t llCluster, uint32_t dwFlags,
                                          uint64_t ullTotalSectors, CNTFSCandidateList& out)
{
    // Tries the eight cluster sizes 1, 2, 4, and so on up to 128, and keeps every one that yields
    // a candidate. The caller owns what is pushed.
    for (uint32_t nSectorsPerCluster = 1; nSectorsPerCluster <= 128; nSectorsPerCluster *= 2) {
        CSearchedNTFSPartitionInfo* pCandidate =
            BuildPartitionInfoAccordingtoFileRecord(ullSector, llCluster, nSectorsPerCluster, dwFlags, ullTotalSectors);
        if (pCandidate != nullptr)
            out.push_back(pCandidate);
    }
}

CSearchedNTFSPartitionInfo* BuildPartitionInfoAccordingtoDBR(const CNTFSDBR& dbr, int64_t llStart, uint32_t dwFlags,
                                                             uint64_t ullTotalSectors)
{
    if (llStart < 0 || static_cast<uint64_t>(llStart) >= ullTotalSectors)
        return nullptr;
    const uint32_t nSectorsPerCluster = dbr.GetSectorsPerCluster();
    if (nSectorsPerCluster == 0)
        return nullptr;
    const uint64_t ullStart = static_cast<uint64_t>(llStart);
    uint64_t ullUsable = dbr.GetTotalSectors();
    // Limits the boot sector's claimed size to what remains on the device past the start.
    if (ullUsable > ullTotalSectors - ullStart)
        ullUsable = ullTotalSectors - ullStart;
    if (ullUsable < kMinimumSectors)
        return nullptr;
    CSearchedNTFSPartitionInfo* pCandidate = NewCandidate(ullStart, nSectorsPerCluster, ullUsable, dwFlags);
    // Only this path sets the serial number; NewCandidate leaves it alone.
    pCandidate->m_ullSerialNumber = dbr.GetSerialNumber();
    return pCandidate;
}
