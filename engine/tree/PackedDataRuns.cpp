/*
 * Converts between run lists and the compact mapping-pair strings held by PACKED_DATA_RUNS
 * records, and stores and loads those records. Packing works in two passes over the runs:
 * MappingPairSize measures each pair, a buffer of that total plus the closing 0 byte is allocated,
 * and WriteMappingPair fills it. Both passes restart the previous-start delta at 0, so they must
 * see the same runs in the same order. Unpacking goes through DecodeMappingPairs into a new
 * resident or non-resident list. A stored record is a little-endian 32-bit length, that many
 * string bytes, then a 16-bit resident value.
 */
#include "PackedDataRuns.h"

#include <cstring>

#include "DataStreamIO.h"
#include "MappingPairs.h"

using namespace DataStreamIO;

// A run list's sparse start is the one the mapping pairs hand on.
static_assert(DATA_RUN_SPARSE_START == MAPPING_PAIR_SPARSE, "one value for a sparse run");

uint32_t PackedStringLength(const uint8_t* pData, uint32_t nSize)
{
    return static_cast<uint32_t>(MappingPairsLength(pData, nSize, 8));
}

uint8_t* EncodeDataRuns(IDataRunList* pList, uint32_t* pnLength)
{
    if (pnLength)
        *pnLength = 0;
    if (pList == nullptr)
        return nullptr;
    uint64_t ullLength = 0;
    // Each pair's size depends on the delta to the previous non-sparse start, so this base is
    // carried from run to run.
    uint64_t ullPreviousStart = 0;
    for (DATA_RUN* pRun = pList->GetFirstRun(); pRun != nullptr; pRun = pList->GetNextRun())
        ullLength += MappingPairSize(pRun->ullStart, pRun->ullLength, &ullPreviousStart);
    // A list with no runs gives 0 and returns null. The +1 counts the closing 0 byte against the
    // bound.
    if (ullLength == 0 || ullLength + 1 > MAX_PACKED_RUNS_LENGTH)
        return nullptr;
    ++ullLength;
    uint8_t* pPacked = reinterpret_cast<uint8_t*>(AllocBuffer(static_cast<size_t>(ullLength)));
    uint8_t* p = pPacked;
    // The base is reset so the writing pass produces the same deltas as the measuring pass.
    // Otherwise the bytes written could differ from the bytes allocated.
    ullPreviousStart = 0;
    for (DATA_RUN* pRun = pList->GetFirstRun(); pRun != nullptr; pRun = pList->GetNextRun())
        p = WriteMappingPair(pRun->ullStart, pRun->ullLength, &ullPreviousStart, p);
    *p = 0;
    if (pnLength)
        *pnLength = static_cast<uint32_t>(ullLength);
    return pPacked;
}

BOOL DecodeDataRuns(IDataRunList* pList, const uint8_t* pData, size_t nSize)
{
    if (pList == nullptr || pData == nullptr)
        return FALSE;
    // Runs decoded before a malformed or cut-short pair stay appended even when FALSE is returned.
    return DecodeMappingPairs(
               pData, nSize,
               [pList](uint64_t ullStart, uint64_t ullLength) { pList->AppendRun(DATA_RUN(ullStart, ullLength)); })
               ? TRUE
               : FALSE;
}

BOOL DecodeDataRuns(std::vector<DATA_RUN>* pRuns, const uint8_t* pData, size_t nSize)
{
    if (pRuns == nullptr || pData == nullptr)
        return FALSE;
    return DecodeMappingPairs(
               pData, nSize,
               [pRuns](uint64_t ullStart, uint64_t ullLength) { pRuns->push_back(DATA_RUN(ullStart, ullLength)); })
               ? TRUE
               : FALSE;
}

PACKED_DATA_RUNS::PACKED_DATA_RUNS() : m_nResidentValue(0), m_pPacked(nullptr), m_nPackedSize(0)
{
}

PACKED_DATA_RUNS::~PACKED_DATA_RUNS()
{
    FreeBuffer(m_pPacked);
}

uint32_t PACKED_DATA_RUNS::GetPackedLength() const
{
    if (m_pPacked == nullptr)
        return 0;
    // The walk never goes past m_nPackedSize, so a string without its 0 byte cannot lead the walk
    // out of the buffer.
    uint32_t nLength = PackedStringLength(m_pPacked, m_nPackedSize);
    // Every string held here was checked when it was made or loaded; should one not end
    // inside its buffer, the whole buffer is what there is.
    return nLength ? nLength : m_nPackedSize;
}

BOOL PACKED_DATA_RUNS::Save(IDataStream* pWriter) const
{
    if (pWriter == nullptr)
        return FALSE;
    uint32_t nLength = GetPackedLength();
    // The length is written even when it is 0. LoadPackedDataRuns then reads no string bytes and
    // leaves m_pPacked null.
    if (!WriteLE(pWriter, nLength))
        return FALSE;
    if (nLength > 0 && !WriteBytes(pWriter, m_pPacked, nLength))
        return FALSE;
    // Only the low 16 bits survive. For example, a resident value of 70000 is saved and reloaded
    // as 4464.
    return WriteLE(pWriter, static_cast<uint16_t>(m_nResidentValue)) ? TRUE : FALSE;
}

IDataRunList* PACKED_DATA_RUNS::CreateDataRunList() const
{
    if (m_pPacked == nullptr)
        return nullptr;
    return UnpackDataRuns(m_pPacked, GetPackedLength(), m_nResidentValue);
}

IDataRunList* UnpackDataRuns(const uint8_t* pPacked, uint32_t nLength, int32_t nResidentValue)
{
    if (pPacked == nullptr)
        return nullptr;
    if (nResidentValue != 0) {
        // A resident record's one pair: the sector of its FILE record and the data's length.
        bool bFound = false;
        DATA_RUN first;
        // Only the first pair is kept. The decoder's result is ignored, so a string damaged after
        // its first pair still yields that pair.
        DecodeMappingPairs(pPacked, nLength, [&bFound, &first](uint64_t ullStart, uint64_t ullLength) {
            if (!bFound)
                first = DATA_RUN(ullStart, ullLength);
            bFound = true;
        });
        if (!bFound)
            return nullptr;
        CResidentNTFSDataRunList* pList = new CResidentNTFSDataRunList();
        pList->SetResidentRun(first.ullStart, first.ullLength, nResidentValue);
        return pList;
    }
    CNoneResidentNTFSDataRunList* pList = new CNoneResidentNTFSDataRunList();
    // The decode result is ignored here as well. Any runs decoded before damage still make a list,
    // and only a string with no runs at all gives null.
    DecodeDataRuns(pList, pPacked, nLength);
    if (pList->GetRunCount() == 0) {
        delete pList;
        return nullptr;
    }
    return pList;
}

PACKED_DATA_RUNS* PackDataRunList(IDataRunList* pList)
{
    if (pList == nullptr)
        return nullptr;
    uint32_t nLength = 0;
    uint8_t* pPacked = EncodeDataRuns(pList, &nLength);
    if (pPacked == nullptr)
        return nullptr;
    PACKED_DATA_RUNS* pRecord = new PACKED_DATA_RUNS();
    // A resident value is taken only from a resident-type list; every other type stores 0, which
    // unpacks as non-resident.
    pRecord->m_nResidentValue = pList->GetType() == DATA_RUN_LIST_NTFS_RESIDENT ? pList->GetResidentValue() : 0;
    pRecord->m_pPacked = pPacked;
    pRecord->m_nPackedSize = nLength;
    return pRecord;
}

uint64_t PackedRunsLength(const DATA_RUN* pRuns, size_t nCount)
{
    if (pRuns == nullptr || nCount == 0)
        return 0;
    // The count starts at 1 for the closing 0 byte, so this total is directly comparable with the
    // bound in PackDataRuns.
    uint64_t ullLength = 1;
    uint64_t ullPreviousStart = 0;
    for (size_t i = 0; i < nCount; ++i)
        ullLength += MappingPairSize(pRuns[i].ullStart, pRuns[i].ullLength, &ullPreviousStart);
    return ullLength;
}

void WritePackedRuns(const DATA_RUN* pRuns, size_t nCount, uint8_t* pOut)
{
    uint8_t* p = pOut;
    uint64_t ullPreviousStart = 0;
    for (size_t i = 0; i < nCount; ++i)
        p = WriteMappingPair(pRuns[i].ullStart, pRuns[i].ullLength, &ullPreviousStart, p);
    *p = 0;
}

PACKED_DATA_RUNS* PackDataRuns(const DATA_RUN* pRuns, size_t nCount)
{
    const uint64_t ullLength = PackedRunsLength(pRuns, nCount);
    if (ullLength == 0 || ullLength > MAX_PACKED_RUNS_LENGTH)
        return nullptr;
    uint8_t* pPacked = reinterpret_cast<uint8_t*>(AllocBuffer(static_cast<size_t>(ullLength)));
    // WritePackedRuns repeats the same walk from a 0 base, so it fills exactly ullLength bytes.
    WritePackedRuns(pRuns, nCount, pPacked);
    PACKED_DATA_RUNS* pRecord = new PACKED_DATA_RUNS();
    pRecord->m_nResidentValue = 0;
    pRecord->m_pPacked = pPacked;
    pRecord->m_nPackedSize = static_cast<uint32_t>(ullLength);
    return pRecord;
}

PACKED_DATA_RUNS* LoadPackedDataRuns(IDataStream* pReader)
{
    if (pReader == nullptr)
        return nullptr;
    uint32_t nLength = 0;
    // The claimed length is checked before anything is allocated. A damaged length therefore
    // cannot ask for more than 16 MiB.
    if (!ReadLE(pReader, nLength) || nLength > MAX_PACKED_RUNS_LENGTH)
        return nullptr;
    PACKED_DATA_RUNS* pRecord = new PACKED_DATA_RUNS();
    // If AllocBuffer or the reader throws, the partly filled record is deleted here. Its
    // destructor frees any buffer already attached.
    try {
        if (nLength > 0) {
            pRecord->m_pPacked = reinterpret_cast<uint8_t*>(AllocBuffer(nLength));
            // The size is set before the read, so a failed read still leaves the record consistent
            // for deletion.
            pRecord->m_nPackedSize = nLength;
            // The string must be whole pairs ending at a 0 byte inside what was stored;
            // anything else is damage and is not handed to the decoders.
            if (!ReadBytes(pReader, pRecord->m_pPacked, nLength) ||
                PackedStringLength(pRecord->m_pPacked, nLength) == 0) {
                delete pRecord;
                return nullptr;
            }
        }
        uint16_t nResidentValue = 0;
        // The resident value follows even an empty string. A record cut short here is rejected as
        // a whole.
        if (!ReadLE(pReader, nResidentValue)) {
            delete pRecord;
            return nullptr;
        }
        pRecord->m_nResidentValue = nResidentValue;
    } catch (...) {
        delete pRecord;
        return nullptr;
    }
    return pRecord;
}
