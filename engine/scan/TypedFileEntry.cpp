/*
 * Turns names seen by file-system controllers into type-tagged entries and tests them against a
 * candidate's geometry. Each entry's first cluster is mapped to a sector through the candidate. A
 * carved file of the same type starting exactly at that sector counts as a raw-file match.
 * CountRawFileMatches relies on the list being in ascending entry-sector order, so it can stop at
 * the candidate's end.
 */
#include "TypedFileEntry.h"

#include "FileExtensionTypeMap.h"
#include "RawFileInfo.h"
#include "SearchedPartitionInfo.h"

namespace {

bool FillEntry(TYPED_FILE_ENTRY& entry, uint16_t wTypeId, uint64_t ullFirstCluster, uint64_t ullEntrySector)
{
    // Type 0 means the name has no built-in type. The signed casts reject any value with the top
    // bit set, such as the UINT64_MAX default, and the entry is then left unchanged.
    if (wTypeId == 0 || static_cast<int64_t>(ullFirstCluster) < 0 || static_cast<int64_t>(ullEntrySector) < 0)
        return false;
    entry.wTypeId = wTypeId;
    entry.ullFirstCluster = ullFirstCluster;
    entry.ullEntrySector = ullEntrySector;
    return true;
}

} // namespace

bool TYPED_FILE_ENTRY::SetFromName(const char* pszName, uint8_t byLength, uint64_t ullCluster, uint64_t ullSector)
{
    return FillEntry(*this, GetFileTypeIdFromName(pszName, byLength), ullCluster, ullSector);
}

bool TYPED_FILE_ENTRY::SetFromWideName(const char16_t* pwszName, uint8_t byLength, uint64_t ullCluster,
                                       uint64_t ullSector)
{
    return FillEntry(*this, GetFileTypeIdFromWideName(pwszName, byLength), ullCluster, ullSector);
}

void AddTypedFileEntry(CTypedFileEntryList& list, const char* pszName, uint8_t byLength, uint64_t ullFirstCluster,
                       uint64_t ullEntrySector)
{
    TYPED_FILE_ENTRY entry;
    if (entry.SetFromName(pszName, byLength, ullFirstCluster, ullEntrySector))
        list.push_back(entry);
}

void AppendTypedFileEntry(CTypedFileEntryList& list, const TYPED_FILE_ENTRY& entry)
{
    list.push_back(entry);
}

bool CandidateClusterSector(const CSearchedPartitionInfo& candidate, uint64_t ullCluster, uint64_t* pullSector)
{
    // A zero cluster size skips the overflow test below and maps every cluster to ullBase.
    const uint64_t ullPerCluster = candidate.m_bySectorsPerCluster;
    uint64_t ullBase = candidate.m_ullStartSector;
    if (candidate.GetType() == SEARCHED_PARTITION_FAT) {
        // FAT numbers its data clusters from 2, starting at the first sector of the data area.
        if (ullCluster < 2)
            return false;
        ullCluster -= 2;
        // For FAT the code takes m_ullEvidenceSector as the sector of cluster 2. For example, with
        // evidence sector 1000 and 8 sectors per cluster, cluster 5 maps to 1000 + 3·8 = 1024.
        ullBase = candidate.m_ullEvidenceSector;
    }
    // This is false exactly when ullCluster * ullPerCluster fits in UINT64_MAX - ullBase, so the
    // sum below cannot wrap.
    if (ullPerCluster != 0 && ullCluster > (UINT64_MAX - ullBase) / ullPerCluster)
        return false;
    *pullSector = ullBase + ullCluster * ullPerCluster;
    return true;
}

void CountRawFileMatches(const CTypedFileEntryList& list, const CRawFileInfoContainer* pContainer,
                         CSearchedPartitionInfo* pCandidate)
{
    if (pContainer == nullptr || pCandidate == nullptr)
        return;
    const uint64_t ullStart = pCandidate->m_ullStartSector;
    // Candidate ranges come from disk values: the end is kept from wrapping past 2^64.
    const uint64_t ullEnd =
        pCandidate->m_ullSectorCount > UINT64_MAX - ullStart ? UINT64_MAX : ullStart + pCandidate->m_ullSectorCount;
    for (const TYPED_FILE_ENTRY& entry : list) {
        // Entries before the candidate are skipped. Because the list ascends, the first entry at
        // or past ullEnd ends the whole loop.
        if (entry.ullEntrySector < ullStart)
            continue;
        if (entry.ullEntrySector >= ullEnd)
            break;
        uint64_t ullDataSector = 0;
        if (!CandidateClusterSector(*pCandidate, entry.ullFirstCluster, &ullDataSector))
            continue;
        // The name may lie inside the candidate while its mapped data sector falls outside; such
        // an entry is not counted.
        if (ullDataSector < ullStart || ullDataSector >= ullEnd)
            continue;
        const CRawFileInfo* pFile = pContainer->FindByStartSector(ullDataSector);
        // A match needs a carved record starting exactly at that sector, which is the first one
        // added there, with the same type id.
        if (pFile != nullptr && pFile->GetType() == entry.wTypeId)
            ++pCandidate->m_ullRawFileMatches;
    }
}
