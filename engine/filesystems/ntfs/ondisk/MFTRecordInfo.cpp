/*
 * Describes where $MFT, $MFTMirr and $Bitmap lie, taken from their FILE records: the data runs,
 * the record's sector, and the cluster size inferred from the record. $MFT's description can also
 * be streamed out and back in. CollectMFTRunsAcrossExtensions gathers $MFT's runs from its base
 * record and from the extension records its attribute list names. SectorToRecordNumber maps a
 * device sector back, through those runs, to the $MFT record that starts there. The Create
 * functions return a new object only when its record checks out, and null otherwise.
 */
#include "MFTRecordInfo.h"

#include <cstring>
#include <vector>

#include "DataStreamIO.h"
#include "FileRecordHolder.h"
#include "IStorageDevice.h"
#include "NTFSDBR.h"
#include "NTFSFileRecord.h"
#include "NTFSFileRecordAttribute.h"
#include "NTFSRecordMapping.h"

using namespace DataStreamIO;

namespace {

// A 1024-byte record in 512-byte sectors, the size every NTFS version writes.
const uint8_t kDefaultSectorsPerRecord = 2;

// VCN 0 is the start of the stream. CreateMFTRecordInfo rejects a result of -1 from here.
int64_t FirstClusterOf(const CNTFSRunList& runs)
{
    return runs.VcnToLcn(0);
}

// Appends the runs of every unnamed non-resident $DATA of a record held with its fix-ups.
void AppendDataRuns(const CFileRecordHolder& holder, CNTFSRunList* pRuns)
{
    // Each attribute's limit is the distance from it to the end of the attribute area. Its real
    // size and first VCN are read into locals and dropped.
    const uint8_t* pRecord = holder.GetRecord();
    const size_t nEnd = GetAttributeAreaEnd(pRecord, holder.GetLength());
    // The loop ends at the first index that FindAttribute cannot find. Every run found so far
    // stays appended.
    for (int nIndex = 0;; ++nIndex) {
        const uint8_t* pAttr = holder.FindAttribute(NTFS_ATTR_DATA, nIndex);
        if (pAttr == nullptr)
            return;
        int64_t llRealSize = 0;
        uint64_t ullFirstVcn = 0;
        AppendAttributeRuns(pAttr, nEnd - static_cast<size_t>(pAttr - pRecord), &llRealSize, &ullFirstVcn, pRuns);
    }
}

} // namespace

// The cluster size stays 0 and the sector unknown until SetFromRecord or Load sets them.
CMFTRecordInfo::CMFTRecordInfo()
    : m_ullRecordSector(NTFS_UNKNOWN_SECTOR), m_bySectorsPerRecord(kDefaultSectorsPerRecord), m_bySectorsPerCluster(0)
{
}

// Runs go into a local list and are copied in only after both the cluster size and the runs check
// out. A record that fails either check leaves the object as it was.
bool CMFTRecordInfo::SetFromRecord(uint8_t* pRecord, size_t nLength, uint64_t ullSector)
{
    uint32_t bySectorsPerCluster = 0;
    if (!InferSectorsPerCluster(pRecord, nLength, &bySectorsPerCluster) || bySectorsPerCluster == 0)
        return false;
    CNTFSRunList runs;
    int64_t llRealSize = 0;
    if (!CollectDataRuns(pRecord, nLength, &runs, false, &llRealSize) || runs.IsEmpty())
        return false;
    m_Runs.Clear();
    runs.CopyTo(&m_Runs);
    m_bySectorsPerCluster = bySectorsPerCluster;
    m_ullRecordSector = ullSector;
    return true;
}

int64_t CMFTRecordInfo::GetFirstCluster() const
{
    return FirstClusterOf(m_Runs);
}

// Writes, in little-endian order, the record sector, sectors per record, the encoded sectors per
// cluster and then the run list. Load reads the same fields in the same order.
BOOL CMFTRecordInfo::Save(IDataStream* pWriter) const
{
    if (pWriter == nullptr)
        return FALSE;
    if (!WriteLE(pWriter, m_ullRecordSector) || !WriteLE(pWriter, m_bySectorsPerRecord) ||
        !WriteLE(pWriter, EncodeNTFSSectorsPerCluster(m_bySectorsPerCluster)))
        return FALSE;
    return m_Runs.Save(pWriter);
}

// Every field is read into a local first, so a short or failing stream leaves the object
// unchanged. The stored cluster byte is turned back into a sector count.
BOOL CMFTRecordInfo::Load(IDataStream* pReader)
{
    if (pReader == nullptr)
        return FALSE;
    uint64_t ullSector = 0;
    uint8_t bySectorsPerRecord = 0;
    uint8_t bySectorsPerCluster = 0;
    CNTFSRunList runs;
    if (!ReadLE(pReader, ullSector) || !ReadLE(pReader, bySectorsPerRecord) || !ReadLE(pReader, bySectorsPerCluster) ||
        !runs.Load(pReader))
        return FALSE;
    m_ullRecordSector = ullSector;
    m_bySectorsPerRecord = bySectorsPerRecord;
    m_bySectorsPerCluster = StoredNTFSSectorsPerCluster(bySectorsPerCluster);
    m_Runs.Clear();
    runs.CopyTo(&m_Runs);
    return TRUE;
}

// The caller deletes the returned object. A record that yields runs but no cluster for VCN 0 is
// rejected as well.
CMFTRecordInfo* CreateMFTRecordInfo(uint8_t* pRecord, size_t nLength, uint64_t ullSector)
{
    CMFTRecordInfo* pInfo = new CMFTRecordInfo();
    if (!pInfo->SetFromRecord(pRecord, nLength, ullSector) || pInfo->GetFirstCluster() == -1) {
        delete pInfo;
        return nullptr;
    }
    return pInfo;
}

CMFTMirrRecordInfo::CMFTMirrRecordInfo()
    : m_ullRecordSector(NTFS_UNKNOWN_SECTOR), m_ullLogSequence(0), m_bySectorsPerCluster(0)
{
}

// Unlike the $MFT form, this one accepts a cluster size of 0 and keeps the record's log sequence
// number. Its fields are still set only after both checks pass.
bool CMFTMirrRecordInfo::SetFromRecord(uint8_t* pRecord, size_t nLength, uint64_t ullSector)
{
    uint32_t bySectorsPerCluster = 0;
    if (!InferSectorsPerCluster(pRecord, nLength, &bySectorsPerCluster))
        return false;
    CNTFSRunList runs;
    int64_t llRealSize = 0;
    if (!CollectDataRuns(pRecord, nLength, &runs, false, &llRealSize) || runs.IsEmpty())
        return false;
    m_bySectorsPerCluster = bySectorsPerCluster;
    m_Runs.Clear();
    runs.CopyTo(&m_Runs);
    m_ullRecordSector = ullSector;
    m_ullLogSequence = GetLogSequenceNumber(pRecord, nLength);
    return true;
}

int64_t CMFTMirrRecordInfo::GetFirstCluster() const
{
    return FirstClusterOf(m_Runs);
}

CMFTMirrRecordInfo* CreateMFTMirrRecordInfo(uint8_t* pRecord, size_t nLength, uint64_t ullSector)
{
    CMFTMirrRecordInfo* pInfo = new CMFTMirrRecordInfo();
    if (!pInfo->SetFromRecord(pRecord, nLength, ullSector)) {
        delete pInfo;
        return nullptr;
    }
    return pInfo;
}

CBitmapRecordInfo::CBitmapRecordInfo() : m_ullRecordSector(NTFS_UNKNOWN_SECTOR), m_ullBitmapSize(~0ull)
{
}

// Needs a positive real size and runs of non-zero total length. Until a record passes,
// m_ullBitmapSize stays at ~0.
bool CBitmapRecordInfo::SetFromRecord(uint8_t* pRecord, size_t nLength, uint64_t ullSector)
{
    CNTFSRunList runs;
    int64_t llRealSize = 0;
    if (!CollectDataRuns(pRecord, nLength, &runs, true, &llRealSize) || llRealSize <= 0 || runs.GetTotalLength() == 0)
        return false;
    m_ullBitmapSize = static_cast<uint64_t>(llRealSize);
    m_ullRecordSector = ullSector;
    return true;
}

// pRuns is appended to, not cleared, so any runs already in it stay and are sorted along with the
// new ones. The result is false when no runs were gathered at all.
bool CollectMFTRunsAcrossExtensions(uint8_t* pRecord, size_t nLength, uint64_t ullPartitionStart,
                                    uint32_t nSectorsPerCluster, uint32_t nSectorsPerRecord, IStorageDevice* pDevice,
                                    CNTFSRunList* pRuns)
{
    if (pRuns == nullptr || pDevice == nullptr || nSectorsPerRecord == 0)
        return false;
    CRecordLocationList::CItems locations;
    {
        // The holder applies the base record's fix-ups in the caller's buffer, and the attribute
        // list is read while they are in place. The block ends so that they are restored before
        // the extension records are read.
        const CFileRecordHolder holder(pRecord, nLength, false);
        if (!holder.IsValid())
            return false;
        AppendDataRuns(holder, pRuns);
        std::vector<uint8_t, CEngineAllocator<uint8_t>> list;
        if (ReadAttributeList(pRecord, nLength, ullPartitionStart, nSectorsPerCluster, pDevice, list))
            ParseAttributeListLocations(list.data(), list.size(), locations);
    }
    // The base record ($MFT is record 0) holds no further runs.
    for (size_t i = locations.size(); i-- > 0;)
        if (locations[i].ullRecordNumber == 0)
            locations.erase(locations.begin() + static_cast<std::ptrdiff_t>(i));

    // An extension record may lie in clusters that only another extension record's runs reach,
    // so the locations are tried again while a pass still finds one.
    const size_t nRecordBytes = static_cast<size_t>(nSectorsPerRecord) * STORAGE_UNIT_BYTES;
    std::vector<uint8_t, CEngineAllocator<uint8_t>> buffer(nRecordBytes);
    bool bProgress = true;
    // For example, if record 40 can only be located through runs that record 41 holds, the first
    // pass skips 40 and reads 41. That pass appends 41's runs, and a second pass then resolves 40.
    // The loop stops once a pass resolves nothing, leaving those locations unread.
    while (bProgress && !locations.empty()) {
        bProgress = false;
        for (size_t i = 0; i < locations.size();) {
            const uint64_t ullSector = RecordNumberToSector(locations[i].ullRecordNumber, ullPartitionStart,
                                                            nSectorsPerCluster, *pRuns, nSectorsPerRecord);
            if (ullSector == NTFS_UNKNOWN_SECTOR) {
                ++i;
                continue;
            }
            // A failed read zeroes the buffer so that the previous record's bytes are not taken
            // for this one. The location is dropped either way.
            if (!pDevice->ReadSectors(buffer.data(), ullSector, nSectorsPerRecord))
                memset(buffer.data(), 0, buffer.size());
            // Its fix-ups are restored at the end of each iteration, before the buffer is read
            // into again.
            const CFileRecordHolder extension(buffer.data(), buffer.size(), false);
            if (extension.IsValid())
                AppendDataRuns(extension, pRuns);
            locations.erase(locations.begin() + static_cast<std::ptrdiff_t>(i));
            bProgress = true;
        }
    }
    // Runs arrive in the order their records were found, so they are put in VCN order.
    pRuns->SortByVcn();
    return !pRuns->IsEmpty();
}

// Example: with partition start 2048, 8 sectors per cluster and 2 per record, sector 2048+802
// gives LCN 100 and remainder 2. If $MFT maps LCN 100 to VCN 3, the index is 3*8+2 = 26, which
// gives record 13. A sector before the partition, outside the runs or off a record boundary, or a
// zero size, gives NTFS_NO_RECORD_NUMBER.
uint64_t SectorToRecordNumber(uint64_t ullSector, uint64_t ullPartitionStart, const CMFTRecordInfo& mft,
                              uint32_t nSectorsPerCluster)
{
    const uint32_t nSectorsPerRecord = mft.m_bySectorsPerRecord;
    if (nSectorsPerCluster == 0 || nSectorsPerRecord == 0 || ullSector < ullPartitionStart)
        return NTFS_NO_RECORD_NUMBER;
    const uint64_t ullRelative = ullSector - ullPartitionStart;
    const uint64_t ullLcn = ullRelative / nSectorsPerCluster;
    const uint64_t ullRemainder = ullRelative % nSectorsPerCluster;
    const int64_t llVcn = mft.m_Runs.LcnToVcn(static_cast<int64_t>(ullLcn));
    // The bound keeps VCN times sectors per cluster plus the remainder from passing
    // NTFS_UNKNOWN_SECTOR, so the multiplication cannot wrap.
    if (llVcn < 0 || static_cast<uint64_t>(llVcn) > (NTFS_UNKNOWN_SECTOR - ullRemainder) / nSectorsPerCluster)
        return NTFS_NO_RECORD_NUMBER;
    const uint64_t ullIndex = static_cast<uint64_t>(llVcn) * nSectorsPerCluster + ullRemainder;
    if (ullIndex % nSectorsPerRecord != 0)
        return NTFS_NO_RECORD_NUMBER;
    return ullIndex / nSectorsPerRecord;
}
