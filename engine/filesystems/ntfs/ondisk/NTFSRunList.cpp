/*
 * Keeps the runs of a non-resident attribute as heap-allocated NTFS_RUN objects in a list it owns,
 * deleting them in Clear and in the destructor. Runs enter in four ways: decoded mapping pairs,
 * where each run's VCN is the running sum of the lengths before it; further extents shifted to
 * their start VCN; copies made by AddRun; and Load. Lookups between VCN and LCN walk the list in
 * its current order and take the first run that matches. Save and Load write and read the same
 * little-endian layout.
 */
#include "NTFSRunList.h"

#include "DataStreamIO.h"
#include "MappingPairs.h"

using namespace DataStreamIO;

CNTFSRunList::CNTFSRunList()
{
}

CNTFSRunList::~CNTFSRunList()
{
    // The list owns its runs, so destroying it deletes each one.
    Clear();
}

bool CNTFSRunList::IsEmpty() const
{
    return m_Runs.empty();
}

void CNTFSRunList::Clear()
{
    for (NTFS_RUN* pRun : m_Runs)
        delete pRun;
    m_Runs.clear();
}

void CNTFSRunList::AddRun(const NTFS_RUN& run)
{
    m_Runs.push_back(new NTFS_RUN(run.llLcn, run.ullVcn, run.ullLength));
}

bool CNTFSRunList::ValidateMappingPairs(const uint8_t* pData, size_t nSize)
{
    // This reader handles volumes of up to 2^31 clusters: at most 4 bytes for each field.
    return pData != nullptr && MappingPairsLength(pData, nSize, 4) != 0;
}

void CNTFSRunList::ParseMappingPairs(const uint8_t* pData, size_t nSize, CNTFSRunList* pTarget)
{
    if (pData == nullptr || pTarget == nullptr)
        return;
    // Example: run lengths 3, 5 and 2 get VCNs 0, 3 and 8, since sparse runs also advance the next
    // VCN.
    uint64_t ullNextVcn = 0;
    DecodeMappingPairs(pData, nSize, [pTarget, &ullNextVcn](uint64_t ullStart, uint64_t ullLength) {
        // A sparse run's LCN is -1, as MAPPING_PAIR_SPARSE reads signed.
        pTarget->m_Runs.push_back(new NTFS_RUN(static_cast<int64_t>(ullStart), ullNextVcn, ullLength));
        ullNextVcn += ullLength;
    });
}

bool CNTFSRunList::SetFromMappingPairs(const uint8_t* pData, size_t nSize)
{
    // Clearing first means a false return leaves the list empty rather than holding the old runs.
    Clear();
    if (!ValidateMappingPairs(pData, nSize))
        return false;
    ParseMappingPairs(pData, nSize, this);
    return true;
}

void CNTFSRunList::AppendMappingPairs(const uint8_t* pData, size_t nSize, uint64_t ullStartVcn)
{
    if (!ValidateMappingPairs(pData, nSize))
        return;
    // Decoding into a separate list lets the shift touch only the new runs. The splice then moves
    // the pointers across, so extent's destructor frees none of them. Example: start VCN 100 turns
    // extent VCNs 0 and 3 into 100 and 103. The runs are appended as they come, without sorting.
    CNTFSRunList extent;
    ParseMappingPairs(pData, nSize, &extent);
    for (NTFS_RUN* pRun : extent.m_Runs)
        pRun->ullVcn += ullStartVcn;
    m_Runs.splice(m_Runs.end(), extent.m_Runs);
}

int64_t CNTFSRunList::SumMappingPairLengths(const uint8_t* pData, size_t nSize)
{
    if (pData == nullptr)
        return 0;
    uint32_t nSum = 0;
    DecodeMappingPairs(pData, nSize,
                       [&nSum](uint64_t, uint64_t ullLength) { nSum += static_cast<uint32_t>(ullLength); });
    // Example: lengths summing to 0x80000000 come back as -2147483648.
    return static_cast<int64_t>(static_cast<int32_t>(nSum));
}

uint64_t CNTFSRunList::GetTotalLength() const
{
    // Sparse runs are counted too.
    uint64_t ullTotal = 0;
    for (const NTFS_RUN* pRun : m_Runs)
        ullTotal += pRun->ullLength;
    return ullTotal;
}

// Sparse runs have no clusters in the volume: the LCN lookups pass over them, and a VCN inside
// one maps to -1 (no cluster), never to the clusters just after LCN -1.
bool CNTFSRunList::ContainsLcn(int64_t llLcn) const
{
    return LcnToVcn(llLcn) != -1;
}

int64_t CNTFSRunList::LcnToVcn(int64_t llLcn) const
{
    for (const NTFS_RUN* pRun : m_Runs) {
        if (pRun->llLcn < 0)
            continue;
        // The distance is computed unsigned, and the >= test rejects LCNs below the run. Example:
        // a run at LCN 1000, VCN 4, length 10 maps LCN 1003 to VCN 7, while LCN 999 fails the
        // test.
        uint64_t ullDistance = static_cast<uint64_t>(llLcn) - static_cast<uint64_t>(pRun->llLcn);
        if (llLcn >= pRun->llLcn && ullDistance < pRun->ullLength)
            return static_cast<int64_t>(pRun->ullVcn + ullDistance);
    }
    return -1;
}

int64_t CNTFSRunList::VcnToLcn(int64_t llVcn) const
{
    for (const NTFS_RUN* pRun : m_Runs) {
        int64_t llRunVcn = static_cast<int64_t>(pRun->ullVcn);
        // Example: a run at VCN 4, LCN 1000, length 10 maps VCN 9 to LCN 1005.
        uint64_t ullDistance = static_cast<uint64_t>(llVcn) - pRun->ullVcn;
        if (llVcn >= llRunVcn && ullDistance < pRun->ullLength) {
            if (pRun->llLcn < 0)
                return -1;
            return static_cast<int64_t>(static_cast<uint64_t>(pRun->llLcn) + ullDistance);
        }
    }
    return -1;
}

void CNTFSRunList::CopyTo(CNTFSRunList* pOther) const
{
    // Copying into itself is refused, because appending to the list being walked would keep
    // extending the walk.
    if (pOther == nullptr || pOther == this)
        return;
    // Appends only; runs already in pOther stay where they are.
    for (const NTFS_RUN* pRun : m_Runs)
        pOther->AddRun(*pRun);
}

bool CNTFSRunList::IsEqual(const CNTFSRunList* pOther) const
{
    if (pOther == nullptr || pOther->m_Runs.size() != m_Runs.size())
        return false;
    // Order matters here: the same runs in a different order compare unequal.
    auto it = pOther->m_Runs.begin();
    for (const NTFS_RUN* pRun : m_Runs) {
        const NTFS_RUN* pOtherRun = *it++;
        if (pRun->ullVcn != pOtherRun->ullVcn || pRun->llLcn != pOtherRun->llLcn ||
            pRun->ullLength != pOtherRun->ullLength)
            return false;
    }
    return true;
}

void CNTFSRunList::SortByVcn()
{
    if (m_Runs.size() < 2)
        return;
    // std::list::sort is a stable merge sort.
    m_Runs.sort([](const NTFS_RUN* a, const NTFS_RUN* b) {
        // VCNs are compared as signed, so a VCN of 2^63 or more sorts before the small ones.
        return static_cast<int64_t>(a->ullVcn) < static_cast<int64_t>(b->ullVcn);
    });
}

BOOL CNTFSRunList::Save(IDataStream* pWriter) const
{
    if (pWriter == nullptr)
        return FALSE;
    // Layout: a u64 count, then for each run its LCN, length and VCN, in that order, which Load
    // reads back the same way.
    if (!WriteLE(pWriter, static_cast<uint64_t>(m_Runs.size())))
        return FALSE;
    for (const NTFS_RUN* pRun : m_Runs) {
        if (!WriteLE(pWriter, pRun->llLcn) || !WriteLE(pWriter, pRun->ullLength) || !WriteLE(pWriter, pRun->ullVcn))
            return FALSE;
    }
    return TRUE;
}

BOOL CNTFSRunList::Load(IDataStream* pReader)
{
    if (pReader == nullptr)
        return FALSE;
    uint64_t ullCount = 0;
    if (!ReadLE(pReader, ullCount) || ullCount > MAX_STORED_NTFS_RUNS)
        return FALSE;
    // Read into a list of its own first, so a short record appends nothing.
    CNTFSRunList loaded;
    for (uint64_t i = 0; i < ullCount; ++i) {
        NTFS_RUN run;
        // On a short read, loaded still holds the runs read so far; its destructor frees them, and
        // this list stays unchanged.
        if (!ReadLE(pReader, run.llLcn) || !ReadLE(pReader, run.ullLength) || !ReadLE(pReader, run.ullVcn))
            return FALSE;
        loaded.AddRun(run);
    }
    m_Runs.splice(m_Runs.end(), loaded.m_Runs);
    return TRUE;
}
