/*
 * Maps FILE record numbers to absolute device sectors through $MFT's run list, and gathers the
 * extension records a base record names. CollectExtensionRecords drives the rest. It checks the
 * record, then has ReadAttributeList load the $ATTRIBUTE_LIST bytes, either resident or read
 * sector by sector from the device. ParseAttributeListLocations turns those bytes into distinct
 * record numbers, and RecordNumberToSector gives each one a sector. Every sector computation keeps
 * its result strictly below NTFS_UNKNOWN_SECTOR, so that value only ever means unknown.
 */
#include "NTFSRecordMapping.h"

#include <cstring>
#include <set>

#include "FileRecordHolder.h"
#include "IStorageDevice.h"
#include "ByteOrder.h"
#include "NTFSFileRecord.h"
#include "NTFSFileRecordAttribute.h"
#include "NTFSLayout.h"
#include "NTFSRunList.h"

using namespace ntfs::attrlist;

namespace {

// ullLcn x nSectorsPerCluster + ullStart, or NTFS_UNKNOWN_SECTOR when it does not fit 64 bits.
uint64_t ClusterToSector(uint64_t ullLcn, uint32_t nSectorsPerCluster, uint64_t ullStart)
{
    // Bounding ullLcn by (NTFS_UNKNOWN_SECTOR - 1 - ullStart) / nSectorsPerCluster keeps both the
    // product and the sum from overflowing. It also keeps the result below the sentinel, so a real
    // sector never reads as unknown.
    if (nSectorsPerCluster == 0 || ullLcn > (NTFS_UNKNOWN_SECTOR - 1 - ullStart) / nSectorsPerCluster)
        return NTFS_UNKNOWN_SECTOR;
    return ullLcn * nSectorsPerCluster + ullStart;
}

} // namespace

uint64_t RecordNumberToSector(uint64_t ullNumber, uint64_t ullPartitionStart, uint32_t nSectorsPerCluster,
                              const CNTFSRunList& mftRuns, uint32_t nSectorsPerRecord)
{
    // The bound on ullNumber keeps ullNumber x nSectorsPerRecord from overflowing 64 bits.
    if (nSectorsPerCluster == 0 || nSectorsPerRecord == 0 || ullNumber > NTFS_UNKNOWN_SECTOR / nSectorsPerRecord)
        return NTFS_UNKNOWN_SECTOR;
    // Example: with 2 sectors per record and 8 per cluster, record 13 is sector 26 of $MFT's data,
    // which is VCN 3 with an offset of 2 sectors into that cluster.
    const uint64_t ullIndex = ullNumber * nSectorsPerRecord;
    const uint64_t ullVcn = ullIndex / nSectorsPerCluster;
    const uint64_t ullOffset = ullIndex % nSectorsPerCluster;
    // VcnToLcn takes a signed VCN, and a larger value would turn negative there.
    if (ullVcn > static_cast<uint64_t>(INT64_MAX))
        return NTFS_UNKNOWN_SECTOR;
    const int64_t llLcn = mftRuns.VcnToLcn(static_cast<int64_t>(ullVcn));
    // A negative LCN means the VCN falls in a sparse run or past the last run.
    if (llLcn < 0)
        return NTFS_UNKNOWN_SECTOR;
    const uint64_t ullSector = ClusterToSector(static_cast<uint64_t>(llLcn), nSectorsPerCluster, ullPartitionStart);
    // The in-cluster offset is added only when the sum stays below the sentinel.
    if (ullSector == NTFS_UNKNOWN_SECTOR || ullSector > NTFS_UNKNOWN_SECTOR - 1 - ullOffset)
        return NTFS_UNKNOWN_SECTOR;
    return ullSector + ullOffset;
}

bool ReadAttributeList(const uint8_t* pRecord, size_t nLength, uint64_t ullPartitionStart, uint32_t nSectorsPerCluster,
                       IStorageDevice* pDevice, std::vector<uint8_t, CEngineAllocator<uint8_t>>& list)
{
    // Cleared first, so every false return leaves the list empty; all returns after the buffer is
    // filled are true.
    list.clear();
    const uint8_t* pAttr = FindAttribute(pRecord, nLength, NTFS_ATTR_ATTRIBUTE_LIST, 0);
    if (pAttr == nullptr)
        return false;
    if (IsAttributeResident(pAttr)) {
        uint32_t nValueLength = 0;
        const uint8_t* pValue = GetResidentValue(pAttr, &nValueLength);
        if (pValue == nullptr)
            return false;
        list.assign(pValue, pValue + nValueLength);
        return true;
    }
    const uint64_t ullAllocated = GetAllocatedSize(pAttr);
    const uint64_t ullReal = GetRealSize(pAttr);
    // The allocated size must be nonzero, fit int64 and cover the real size. Reading also needs a
    // device and a nonzero cluster size.
    if (ullAllocated == 0 || ullAllocated > static_cast<uint64_t>(INT64_MAX) || ullAllocated < ullReal ||
        pDevice == nullptr || nSectorsPerCluster == 0)
        return false;
    // The run decoding may read only from the attribute to the end of the record's attribute area.
    const size_t nRoom = GetAttributeAreaEnd(pRecord, nLength) - static_cast<size_t>(pAttr - pRecord);
    CNTFSRunList runs;
    if (!DecodeAttributeRuns(pAttr, nRoom, &runs))
        return false;
    const size_t nBuffer = static_cast<size_t>(
        ullAllocated < NTFS_MAX_ATTRIBUTE_LIST_BYTES ? ullAllocated : NTFS_MAX_ATTRIBUTE_LIST_BYTES);
    list.assign(nBuffer, 0);
    const uint64_t ullClusterBytes = static_cast<uint64_t>(nSectorsPerCluster) * STORAGE_UNIT_BYTES;
    for (const NTFS_RUN* pRun : runs) {
        // Runs come in VCN order; one that starts past the buffer ends the reading.
        if (pRun->ullVcn > nBuffer / ullClusterBytes)
            break;
        // Checking the VCN against nBuffer / ullClusterBytes before multiplying keeps ullPos from
        // overflowing.
        const uint64_t ullPos = pRun->ullVcn * ullClusterBytes;
        if (ullPos >= nBuffer)
            break;
        // Sparse runs read nothing, so their stretch of the zeroed buffer stays 0.
        if (pRun->llLcn < 0)
            continue;
        // Whole sectors of the run that fit the buffer; a run that does not fit ends the reading.
        const uint64_t ullRunSectors =
            pRun->ullLength > (UINT64_MAX / nSectorsPerCluster) ? UINT64_MAX : pRun->ullLength * nSectorsPerCluster;
        // Example: take a 6000-byte buffer, 8 sectors per cluster and a run of 2 clusters at VCN
        // 0. That gives 16 run sectors, of which 11 fit and are read. The last 368 bytes stay 0,
        // and the check after the read ends the loop.
        const uint64_t ullFitSectors = (nBuffer - ullPos) / STORAGE_UNIT_BYTES;
        const uint64_t ullSectors = ullRunSectors < ullFitSectors ? ullRunSectors : ullFitSectors;
        const uint64_t ullFirst =
            ClusterToSector(static_cast<uint64_t>(pRun->llLcn), nSectorsPerCluster, ullPartitionStart);
        if (ullFirst == NTFS_UNKNOWN_SECTOR)
            break;
        // A failed read zeroes its stretch and the walk goes on, so one unreadable run does not
        // fail the whole list.
        if (ullSectors > 0 && !pDevice->ReadSectors(list.data() + ullPos, ullFirst, ullSectors))
            memset(list.data() + ullPos, 0, ullSectors * STORAGE_UNIT_BYTES);
        if (ullSectors < ullRunSectors)
            break;
    }
    // Only the real size holds entries.
    if (ullReal < list.size())
        list.resize(static_cast<size_t>(ullReal));
    return true;
}

void ParseAttributeListLocations(const uint8_t* pList, size_t nSize, CRecordLocationList::CItems& locations)
{
    if (pList == nullptr)
        return;
    // seen starts with the numbers already in locations, so no record number is added twice, not
    // even across calls on the same vector.
    std::set<uint64_t, std::less<uint64_t>, CEngineAllocator<uint64_t>> seen;
    for (const RECORD_LOCATION& location : locations)
        seen.insert(location.ullRecordNumber);
    size_t nPos = 0;
    // nPos never passes nSize, because each entry's length is checked against what remains, so
    // nSize - nPos cannot wrap.
    while (nSize - nPos >= NTFS_ATTRIBUTE_LIST_ENTRY_MIN_BYTES && locations.size() < NTFS_MAX_EXTENSION_RECORDS) {
        const uint8_t* pEntry = pList + nPos;
        const uint32_t nType = rvd::LoadLE32(pEntry + kListEntryType);
        const size_t nEntryLength = rvd::LoadLE16(pEntry + kListEntryLength);
        if (nType == 0 || nEntryLength == 0)
            break;
        if (nEntryLength < NTFS_ATTRIBUTE_LIST_ENTRY_MIN_BYTES || nEntryLength > nSize - nPos)
            break;
        const uint64_t ullNumber = rvd::LoadLE48(pEntry + kListEntryReference);
        // Example: entries naming records 40, 40 and 41 add 40 and 41, once each.
        if (seen.insert(ullNumber).second)
            locations.push_back(RECORD_LOCATION{NTFS_UNKNOWN_SECTOR, ullNumber});
        nPos += nEntryLength;
    }
}

CRecordLocationList* CollectExtensionRecords(uint8_t* pRecord, size_t nLength, uint64_t ullRecordSector,
                                             uint64_t ullPartitionStart, uint32_t nSectorsPerCluster,
                                             const CNTFSRunList& mftRuns, uint32_t nSectorsPerRecord,
                                             IStorageDevice* pDevice)
{
    // The holder stays in scope until return, and its check and attribute lookup decide whether
    // there is anything to collect.
    const CFileRecordHolder holder(pRecord, nLength, false);
    if (!holder.IsValid() || holder.FindAttribute(NTFS_ATTR_ATTRIBUTE_LIST, 0) == nullptr)
        return nullptr;
    std::vector<uint8_t, CEngineAllocator<uint8_t>> list;
    if (!ReadAttributeList(pRecord, nLength, ullPartitionStart, nSectorsPerCluster, pDevice, list))
        return nullptr;
    CRecordLocationList::CItems locations;
    ParseAttributeListLocations(list.data(), list.size(), locations);
    // The result is allocated only when some location survives, so a list naming only unmappable
    // records or the base record itself gives null.
    CRecordLocationList* pResult = nullptr;
    for (RECORD_LOCATION& location : locations) {
        location.ullSector = RecordNumberToSector(location.ullRecordNumber, ullPartitionStart, nSectorsPerCluster,
                                                  mftRuns, nSectorsPerRecord);
        // An entry for an attribute held in the base record names the base record, which maps to
        // ullRecordSector and is left out here.
        if (location.ullSector == NTFS_UNKNOWN_SECTOR || location.ullSector == ullRecordSector)
            continue;
        if (pResult == nullptr)
            pResult = new CRecordLocationList();
        pResult->Items.push_back(location);
    }
    return pResult;
}
