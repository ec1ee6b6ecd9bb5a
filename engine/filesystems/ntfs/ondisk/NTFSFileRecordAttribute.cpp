/*
 * Turns the mapping pairs of non-resident attributes into run lists and uses them to infer a
 * volume's cluster size. CollectDataRuns walks a record's $DATA attributes through a
 * CFileRecordHolder. It hands each unnamed extent to AppendAttributeRuns, which checks the extent
 * and appends its runs at its first VCN, and it keeps the real size of the extent that starts at
 * VCN 0. InferSectorsPerCluster divides that size by the total run length through
 * SectorsPerClusterFromSizes. The raw-buffer overloads only wrap the record in a holder.
 */
#include "NTFSFileRecordAttribute.h"

#include <cmath>

#include "FileRecordHolder.h"
#include "NTFSFileRecord.h"

bool CNTFSFileRecordDataRunsAttribute::DecodeRuns(const uint8_t* pAttr, size_t nRoom)
{
    // Emptied first so the list holds this attribute's runs alone, since DecodeAttributeRuns only
    // appends.
    m_Runs.Clear();
    return DecodeAttributeRuns(pAttr, nRoom, &m_Runs);
}

bool DecodeAttributeRuns(const uint8_t* pAttr, size_t nRoom, CNTFSRunList* pList)
{
    size_t nPairs = 0;
    const uint8_t* pPairs = GetMappingPairs(pAttr, nRoom, &nPairs);
    // The pairs are validated as a whole before parsing, so a malformed run stream leaves pList
    // untouched.
    if (pPairs == nullptr || pList == nullptr || !CNTFSRunList::ValidateMappingPairs(pPairs, nPairs))
        return false;
    CNTFSRunList::ParseMappingPairs(pPairs, nPairs, pList);
    return true;
}

int64_t GetAttributeClusterCount(const uint8_t* pAttr, size_t nRoom)
{
    size_t nPairs = 0;
    const uint8_t* pPairs = GetMappingPairs(pAttr, nRoom, &nPairs);
    if (pPairs == nullptr || !CNTFSRunList::ValidateMappingPairs(pPairs, nPairs))
        return -1;
    return CNTFSRunList::SumMappingPairLengths(pPairs, nPairs);
}

void AppendAttributeRuns(const uint8_t* pAttr, size_t nRoom, int64_t* pRealSize, uint64_t* pFirstVcn,
                         CNTFSRunList* pList)
{
    if (pAttr == nullptr || IsAttributeNamed(pAttr) || IsAttributeResident(pAttr) || !IsValidAttribute(pAttr, nRoom))
        return;
    size_t nPairs = 0;
    const uint8_t* pPairs = GetMappingPairs(pAttr, nRoom, &nPairs);
    if (pPairs == nullptr || !CNTFSRunList::ValidateMappingPairs(pPairs, nPairs))
        return;
    const uint64_t ullFirstVcn = GetFirstVcn(pAttr);
    if (pFirstVcn != nullptr)
        *pFirstVcn = ullFirstVcn;
    // A first byte of 0 ends the pairs at once, so an extent with no runs appends nothing and
    // reports a real size of 0.
    const bool bHasRuns = nPairs > 0 && pPairs[0] != 0;
    if (bHasRuns && pList != nullptr)
        pList->AppendMappingPairs(pPairs, nPairs, ullFirstVcn);
    if (pRealSize != nullptr)
        *pRealSize = bHasRuns ? static_cast<int64_t>(GetRealSize(pAttr)) : 0;
}

bool CollectDataRuns(const CFileRecordHolder& holder, CNTFSRunList* pList, bool bCheck, int64_t* pRealSize)
{
    if (!holder.IsValid())
        return false;
    const uint8_t* pRecord = holder.GetRecord();
    const size_t nEnd = GetAttributeAreaEnd(pRecord, holder.GetLength());
    for (int nIndex = 0;; ++nIndex) {
        const uint8_t* pAttr = holder.FindAttribute(NTFS_ATTR_DATA, nIndex);
        if (pAttr == nullptr)
            return true;
        // Read as signed, so a length of 0 and a length of 2^31 or more both end the walk with
        // failure.
        if (static_cast<int32_t>(GetAttributeLength(pAttr)) <= 0)
            return false;
        if (IsAttributeNamed(pAttr))
            continue;
        // An unnamed resident $DATA has no runs, so the whole collection fails instead of
        // returning a partial list.
        if (IsAttributeResident(pAttr))
            return false;
        // nRoom counts from the attribute to the end of the area in use, and that bounds what
        // GetMappingPairs may hand out.
        const size_t nRoom = nEnd - static_cast<size_t>(pAttr - pRecord);
        // The run lengths must add up to the extent's VCN span. For example, first VCN 0 and last
        // VCN 9 give a span of 10, so the pairs must sum to 10 clusters.
        if (bCheck && !IsAttributeCompressed(pAttr)) {
            size_t nPairs = 0;
            const uint8_t* pPairs = GetMappingPairs(pAttr, nRoom, &nPairs);
            const int64_t i64Clusters = CNTFSRunList::SumMappingPairLengths(pPairs, nPairs);
            const uint64_t ullSpan = GetLastVcn(pAttr) - GetFirstVcn(pAttr) + 1;
            if (static_cast<uint64_t>(i64Clusters) != ullSpan)
                return false;
        }
        int64_t i64RealSize = 0;
        // UINT64_MAX means "not set". AppendAttributeRuns leaves it alone when it rejects the
        // attribute, so only an accepted extent at VCN 0 sets *pRealSize.
        uint64_t ullFirstVcn = UINT64_MAX;
        AppendAttributeRuns(pAttr, nRoom, &i64RealSize, &ullFirstVcn, pList);
        if (ullFirstVcn == 0 && pRealSize != nullptr)
            *pRealSize = i64RealSize;
    }
}

bool CollectDataRuns(uint8_t* pRecord, size_t nLength, CNTFSRunList* pList, bool bCheck, int64_t* pRealSize)
{
    const CFileRecordHolder holder(pRecord, nLength, false);
    return CollectDataRuns(holder, pList, bCheck, pRealSize);
}

bool InferSectorsPerCluster(const CFileRecordHolder& holder, uint32_t* pSectorsPerCluster)
{
    CNTFSRunList runs;
    int64_t i64RealSize = 0;
    if (!CollectDataRuns(holder, &runs, true, &i64RealSize)) {
        // The output is written as 0 even on failure, so a caller never reads a stale value.
        if (pSectorsPerCluster != nullptr)
            *pSectorsPerCluster = 0;
        return false;
    }
    if (pSectorsPerCluster != nullptr)
        *pSectorsPerCluster =
            static_cast<uint32_t>(SectorsPerClusterFromSizes(i64RealSize, static_cast<int64_t>(runs.GetTotalLength())));
    return true;
}

bool InferSectorsPerCluster(uint8_t* pRecord, size_t nLength, uint32_t* pSectorsPerCluster)
{
    const CFileRecordHolder holder(pRecord, nLength, false);
    return InferSectorsPerCluster(holder, pSectorsPerCluster);
}

int SectorsPerClusterFromSizes(int64_t i64Bytes, int64_t i64Clusters)
{
    if (i64Clusters <= 0 || i64Bytes <= 0)
        return 0;
    // Example: 1,000,000 bytes over 62 clusters is about 16129 bytes per cluster, 31.5 sectors,
    // rounded up to 32, and the loop returns 32. 4096 bytes in 1 cluster gives exactly 8.
    const double dSectors = std::ceil(static_cast<double>(i64Bytes) / static_cast<double>(i64Clusters) / 512.0);
    // Up to 4096 sectors: Windows formats clusters as large as 2 MiB.
    for (int n = 1; n <= 4096; n *= 2)
        if (dSectors <= n)
            return n;
    return 0;
}

int SectorsPerClusterOfAttribute(const uint8_t* pAttr, size_t nRoom)
{
    // Uses the initialized size and only this attribute's own pairs, unlike
    // InferSectorsPerCluster, which uses the real size and the collected list.
    const int64_t i64Initialized = static_cast<int64_t>(GetInitializedSize(pAttr));
    const int64_t i64Clusters = GetAttributeClusterCount(pAttr, nRoom);
    if (i64Initialized <= 0 || i64Clusters <= 0)
        return 0;
    return SectorsPerClusterFromSizes(i64Initialized, i64Clusters);
}
