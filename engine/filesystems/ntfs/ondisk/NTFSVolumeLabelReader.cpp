/*
 * Locates the $Volume file record of an NTFS volume from the geometry in its boot sector, reads
 * the whole sectors that hold it, and turns its resident $VOLUME_NAME value into a UTF-8 label
 * that fits the caller's buffer. ReadVolumeLabel works out where the record lies and does the
 * read. It then passes the record bytes to GetVolumeNameFromFileRecord, which checks the record,
 * converts the name from UTF-16 little-endian and trims it.
 */
#include "NTFSVolumeLabelReader.h"

#include <cstring>
#include <string>
#include <vector>

#include "Charset.h"
#include "FileRecordHolder.h"
#include "IStorageDevice.h"
#include "ByteOrder.h"
#include "NTFSDBR.h"
#include "NTFSFileRecord.h"
#include "NTFSLayout.h"

namespace {

using ntfs::kVolumeRecordNumber;

// Length of the longest prefix of a UTF-8 text that fits nMax bytes without splitting a
// character.
size_t FitUtf8(const std::string& strText, size_t nMax)
{
    if (strText.size() <= nMax)
        return strText.size();
    size_t n = nMax;
    // A byte of the form 10xxxxxx is a continuation byte. Stepping back past such bytes stops on
    // the lead byte of the character that would be split, and that character is dropped whole. For
    // example, with nMax 99 and a 3-byte character at bytes 97 to 99, n ends at 97.
    while (n > 0 && (static_cast<uint8_t>(strText[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

} // namespace

void GetVolumeNameFromFileRecord(uint8_t* pRecord, size_t nLength, char* pszOut)
{
    if (pszOut == nullptr)
        return;
    const CFileRecordHolder holder(pRecord, nLength, false);
    if (!holder.IsValid() || !IsVolumeFileRecord(holder))
        return;
    const uint8_t* pAttr = holder.FindAttribute(NTFS_ATTR_VOLUME_NAME, 0);
    if (pAttr == nullptr)
        return;
    uint32_t nValueLength = 0;
    const uint8_t* pValue = GetResidentValue(pAttr, &nValueLength);
    if (pValue == nullptr)
        return;
    std::u16string units;
    // Only whole 16-bit units are read, so an odd final byte of the value is ignored.
    for (uint32_t i = 0; i + 1 < nValueLength; i += 2)
        units += static_cast<char16_t>(rvd::LoadLE16(pValue + i));
    const std::string strName = rvd::Utf16ToUtf8(units, "_");
    const size_t nCopy = FitUtf8(strName, NTFS_VOLUME_LABEL_MAX_BYTES);
    std::memcpy(pszOut, strName.data(), nCopy);
    // nCopy is at most 99, so the terminator lands no later than the last byte of the 100-byte
    // buffer.
    pszOut[nCopy] = 0;
}

bool CNTFSVolumeLabelReader::ReadVolumeLabel(uint64_t ullPartitionStart, const CNTFSDBR* pDBR, char* pszOut)
{
    if (m_pDevice == nullptr || pDBR == nullptr || pszOut == nullptr)
        return false;
    const uint64_t ullRecordBytes = pDBR->GetFileRecordSize();
    const uint64_t ullClusterSectors = pDBR->GetSectorsPerCluster();
    const uint64_t ullMFTCluster = pDBR->GetMFTCluster();
    if (ullRecordBytes == 0 || ullClusterSectors == 0)
        return false;
    // The $MFT cluster comes from disk: its sector must not wrap around.
    if (ullMFTCluster > (UINT64_MAX - ullPartitionStart) / ullClusterSectors / 2)
        return false;
    // Record 3 lies at 3 record lengths into the first run of $MFT; with records smaller than a
    // sector it starts inside one.
    const uint64_t ullOffset = kVolumeRecordNumber * ullRecordBytes;
    // With 512-byte units, 1024-byte records, 8-sector clusters, $MFT at cluster 4 and a partition
    // starting at 2048, the record starts at sector 2048 + 32 + 6 = 2086 with nInSector 0. With
    // 256-byte records it starts at sector +1 with nInSector 256.
    const uint64_t ullSector = ullPartitionStart + ullMFTCluster * ullClusterSectors + ullOffset / STORAGE_UNIT_BYTES;
    const size_t nInSector = static_cast<size_t>(ullOffset % STORAGE_UNIT_BYTES);
    // The count rounds up the span from the record's offset inside its first sector to the
    // record's end. For 256 bytes at offset 256 this gives (256 + 256 + 511) / 512 = 1 sector, and
    // for 1024 bytes at offset 0 it gives 2.
    const uint64_t ullSectors = (nInSector + ullRecordBytes + STORAGE_UNIT_BYTES - 1) / STORAGE_UNIT_BYTES;

    std::vector<uint8_t, CEngineAllocator<uint8_t>> buffer(static_cast<size_t>(ullSectors) * STORAGE_UNIT_BYTES, 0);
    if (!m_pDevice->ReadSectors(buffer.data(), ullSector, ullSectors))
        return false;
    GetVolumeNameFromFileRecord(buffer.data() + nInSector, static_cast<size_t>(ullRecordBytes), pszOut);
    // True as soon as the read succeeds, even if no name was written to pszOut.
    return true;
}
