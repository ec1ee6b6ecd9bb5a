// Fuzz target for the NTFS boot sector and FILE-record parsers: the input is a boot sector and
// a FILE record (of the input's own length, of 1024 bytes when that fits, and the records found
// at sector steps inside a volume's first sectors). Whatever the bytes, nothing reads past the
// record, every operation leaves the record's bytes as they were, and names and labels stay
// bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzDisk.h"
#include "ntfs/ondisk/FileRecordHolder.h"
#include "ntfs/ondisk/NTFSDBR.h"
#include "ntfs/ondisk/NTFSFileRecord.h"
#include "ntfs/ondisk/NTFSFileRecordAttribute.h"
#include "ntfs/ondisk/NTFSRunList.h"
#include "ntfs/ondisk/NTFSVolumeLabelReader.h"

namespace {

// The attribute types FuzzRecord counts and looks up in every record, reading up to four instances
// of each; the end marker is among them, so a lookup for it is exercised too.
const uint32_t kTypes[] = {NTFS_ATTR_STANDARD_INFORMATION,
                           NTFS_ATTR_ATTRIBUTE_LIST,
                           NTFS_ATTR_FILE_NAME,
                           NTFS_ATTR_VOLUME_NAME,
                           NTFS_ATTR_DATA,
                           NTFS_ATTR_INDEX_ROOT,
                           NTFS_ATTR_INDEX_ALLOCATION,
                           NTFS_ATTR_END};

// Aborts on a failed condition, which the fuzzer records as a crash; every property this target
// asserts goes through here.
void Check(bool bCondition)
{
    if (!bCondition)
        abort();
}

// Given an attribute found inside a record of nLength bytes, it first checks that the attribute's
// header and declared length fit in the record, then runs every accessor with the room left up to
// the record's end. Only the resident value, mapping pairs, namespace and name length are checked
// for bounds; the other results are discarded, so those calls are there for the sanitizer to catch
// reads outside the buffer.
void ReadAttribute(const uint8_t* pRecord, size_t nLength, const uint8_t* pAttr)
{
    const size_t nOffset = static_cast<size_t>(pAttr - pRecord);
    // The first 8 bytes, the NTFS type and length fields, must lie in the record; for example, an
    // attribute found at offset 1020 of a 1024-byte record aborts here.
    Check(nOffset + 8 <= nLength);
    const size_t nAttrLength = GetAttributeLength(pAttr);
    Check(nOffset + nAttrLength <= nLength);
    // The accessors get the room to the record's end, not the attribute's own length, so each must
    // keep to its own bound.
    const size_t nRoom = nLength - nOffset;
    IsValidAttribute(pAttr, nRoom);
    IsValidFileNameAttribute(pAttr, nRoom);
    IsAttributeResident(pAttr);
    IsAttributeNamed(pAttr);
    IsAttributeCompressed(pAttr);
    IsAttributeEncrypted(pAttr);
    uint32_t nValue = 0;
    const uint8_t* pValue = GetResidentValue(pAttr, &nValue);
    // A resident value must lie inside the attribute's declared length, not merely inside the
    // record.
    if (pValue != nullptr)
        Check(pValue >= pAttr && pValue + nValue <= pAttr + nAttrLength);
    GetFirstVcn(pAttr);
    GetLastVcn(pAttr);
    GetCompressionUnit(pAttr);
    GetAllocatedSize(pAttr);
    GetRealSize(pAttr);
    GetInitializedSize(pAttr);
    size_t nPairs = 0;
    const uint8_t* pPairs = GetMappingPairs(pAttr, nRoom, &nPairs);
    // Mapping pairs are held only to the record's end, the bound GetMappingPairs was given.
    if (pPairs != nullptr)
        Check(pPairs >= pAttr && pPairs + nPairs <= pRecord + nLength);
    GetFileNameParent(pAttr);
    GetFileNameCreationTime(pAttr);
    GetFileNameFlags(pAttr);
    // The namespace must be one of the five values 0 to 4, and a decoded name can be at most 255
    // units long.
    Check(GetFileNameNamespace(pAttr) <= 4);
    Check(GetFileNameText(pAttr).size() <= 255);
    FileNameEquals(pAttr, u"$MFT");
    if (HasStandardInformationTimes(pAttr, nRoom)) {
        GetStandardCreationTime(pAttr);
        GetStandardFileAttributes(pAttr);
    }
    CNTFSRunList runs;
    DecodeAttributeRuns(pAttr, nRoom, &runs);
    GetAttributeClusterCount(pAttr, nRoom);
    SectorsPerClusterOfAttribute(pAttr, nRoom);
    int64_t i64Size = 0;
    uint64_t ullVcn = 0;
    // Runs are appended to those DecodeAttributeRuns already filled, starting from a size and VCN
    // of zero.
    AppendAttributeRuns(pAttr, nRoom, &i64Size, &ullVcn, &runs);
}

// Runs every record-level parser on one buffer. It also checks after each group that the bytes are
// unchanged, so fixup checks, validation and both holders must work without writing into the
// record.
void FuzzRecord(std::vector<uint8_t>& record)
{
    uint8_t* p = record.data();
    const size_t n = record.size();
    const std::vector<uint8_t> original = record;

    IsFileRecordHeader(p, n);
    VerifyFixups(p, n);
    IsValidFileRecord(p, n);
    // Applying fixups in place would change the buffer and abort here.
    Check(record == original);
    ValidateAttributes(p, n);
    GetLogSequenceNumber(p, n);
    GetBaseRecordNumber(p, n);
    GetOwnRecordNumber(p, n);
    HasAttributeList(p, n);
    for (uint32_t nType : kTypes) {
        CountAttributes(p, n, nType);
        // Stops at the first index FindAttribute has no attribute for, and after four.
        for (int i = 0; i < 4; ++i) {
            const uint8_t* pAttr = FindAttribute(static_cast<const uint8_t*>(p), n, nType, i);
            if (pAttr == nullptr)
                break;
            ReadAttribute(p, n, pAttr);
        }
    }

    {
        // One holder is built over the same buffer with false, and the one below with true, so
        // both modes run; neither may alter the record.
        CFileRecordHolder holder(p, n, false);
        if (holder.IsValid()) {
            // Unlike the loop above, each type is walked until the holder returns null, with no
            // cap on the index.
            for (uint32_t nType : kTypes)
                for (int i = 0; const uint8_t* pAttr = holder.FindAttribute(nType, i); ++i)
                    ReadAttribute(holder.GetRecord(), holder.GetLength(), pAttr);
        }
        GetSystemFileNumber(holder);
        IsProtectedSystemFile(holder);
        IsBitmapFileRecord(holder);
        IsFolderWithIndexAllocation(holder);
        CNTFSRunList runs;
        int64_t i64Size = 0;
        CollectDataRuns(holder, &runs, true, &i64Size);
        runs.Clear();
        CollectDataRuns(holder, &runs, false, &i64Size);
        uint32_t nSectors = 0;
        InferSectorsPerCluster(holder, &nSectors);
        // Sectors per cluster must be zero or a power of two no larger than the maximum: 8 & 7 is
        // 0 and passes, while 6 & 5 is 4 and aborts.
        Check(nSectors <= NTFS_MAX_SECTORS_PER_CLUSTER && (nSectors & (nSectors - 1)) == 0);
    }
    Check(record == original);
    IsVolumeFileRecord(p, n);
    IsMFTFileRecord(p, n);
    IsFolderWithIndexAllocation(p, n);
    {
        CNTFSRunList runs;
        CollectDataRuns(p, n, &runs, true, nullptr);
    }
    // One guard byte past the label buffer; after the call it must be intact, and a terminator
    // must lie inside the buffer.
    char szName[NTFS_VOLUME_LABEL_BUFFER + 1];
    memset(szName, 0, NTFS_VOLUME_LABEL_BUFFER);
    szName[NTFS_VOLUME_LABEL_BUFFER] = 0x7F;
    GetVolumeNameFromFileRecord(p, n, szName);
    Check(szName[NTFS_VOLUME_LABEL_BUFFER] == 0x7F &&
          strnlen(szName, NTFS_VOLUME_LABEL_BUFFER) < NTFS_VOLUME_LABEL_BUFFER);
    Check(record == original);
    {
        CFileRecordHolder copy(p, n, true);
        GetSystemFileNumber(copy);
    }
    Check(record == original);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    // Inputs larger than the largest file record are skipped whole.
    if (nSize > NTFS_MAX_FILE_RECORD_BYTES)
        return 0;
    HasNTFSOEMID(pData, nSize);
    CNTFSDBR dbr;
    if (dbr.SetIfValid(pData, nSize)) {
        const uint32_t nRecord = dbr.GetFileRecordSize();
        // A record size of zero is allowed; any other size must be a power of two from 256 to
        // 65536.
        Check(nRecord == 0 || (nRecord >= 256 && nRecord <= 65536 && (nRecord & (nRecord - 1)) == 0));
        CFuzzDisk device(pData, nSize, 1ull << 22);
        CNTFSVolumeLabelReader reader(&device);
        char szLabel[NTFS_VOLUME_LABEL_BUFFER + 1];
        memset(szLabel, 0, NTFS_VOLUME_LABEL_BUFFER);
        szLabel[NTFS_VOLUME_LABEL_BUFFER] = 0x7F;
        reader.ReadVolumeLabel(0, &dbr, szLabel);
        Check(szLabel[NTFS_VOLUME_LABEL_BUFFER] == 0x7F);
    }

    std::vector<uint8_t> record(pData, pData + nSize);
    FuzzRecord(record);
    // Inputs longer than 1024 bytes also have their first 1024 bytes tried as a record of the
    // common size.
    if (nSize > 1024) {
        std::vector<uint8_t> first(pData, pData + 1024);
        FuzzRecord(first);
    }
    // The seeds are the starts of whole volumes: the FILE records in them are fuzzed as well.
    int nRecords = 0;
    // Steps by 512 from offset 512 and fuzzes at most 8 whole 1024-byte blocks that begin with
    // "FILE"; a 4096-byte input probes offsets 512 to 3072.
    for (size_t nOffset = 512; nOffset + 1024 <= nSize && nRecords < 8; nOffset += 512) {
        if (memcmp(pData + nOffset, "FILE", 4) != 0)
            continue;
        std::vector<uint8_t> inner(pData + nOffset, pData + nOffset + 1024);
        FuzzRecord(inner);
        ++nRecords;
    }
    return 0;
}
