/*
 * Recognises an NTFS boot sector and reads the volume geometry from a 512-byte copy of it.
 * IsValidNTFSDBR runs its tests in a fixed order: the OEM identifier, the bytes per sector, the
 * cluster code, the zeroed FAT fields and then the signature. CNTFSDBR::SetIfValid copies a sector
 * only after those tests pass, and each getter decodes a field of that copy. The
 * sectors-per-cluster byte can hold either a plain count or a shift code, and the Decode, Encode
 * and Stored functions convert between the two forms.
 */
#include "NTFSDBR.h"

#include <cstring>

#include "ByteOrder.h"
#include "IStorageDevice.h"
#include "NTFSLayout.h"

using namespace ntfs::boot;

namespace {

// Folds ASCII lower case to upper before comparing, so "ntfs    " also matches. The caller has
// already checked that the buffer holds at least 512 bytes.
bool IsOEMID(const uint8_t* p)
{
    static const char kOEMID[] = "NTFS    ";
    for (size_t i = 0; i < kOemIdBytes; ++i) {
        uint8_t c = p[kOemId + i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<uint8_t>(c - 'a' + 'A');
        if (c != static_cast<uint8_t>(kOEMID[i]))
            return false;
    }
    return true;
}

// Clusters of 128 KiB (2^8 sectors) to 2 MiB (2^12 sectors), the sizes Windows formats beyond 64 KiB.
const int kMinClusterShift = 8;
const int kMaxClusterShift = 12;

} // namespace

uint32_t DecodeNTFSSectorsPerCluster(uint8_t byCode)
{
    if (byCode == 0)
        return 0;
    // A plain count must be a power of two, so 8 passes and 6 gives 0. Bytes 129 to 255 go on to
    // the shift form.
    if (byCode <= 128)
        return (byCode & (byCode - 1)) == 0 ? byCode : 0;
    // For example, 0xF8 is 248, which gives shift 8 and 256 sectors, and 0xF4 gives shift 12 and
    // 4096 sectors. 0x81 gives shift 127 and is rejected.
    const int nShift = 256 - byCode;
    if (nShift < kMinClusterShift || nShift > kMaxClusterShift)
        return 0;
    return 1u << nShift;
}

uint8_t EncodeNTFSSectorsPerCluster(uint32_t nSectorsPerCluster)
{
    // Counts up to 255 are returned without any power-of-two check.
    if (nSectorsPerCluster <= 255)
        return static_cast<uint8_t>(nSectorsPerCluster);
    // For example, 1024 is 2^10 and encodes as 256 - 10 = 0xF6. A count of 300 matches no shift
    // and gives 0.
    for (int nShift = kMinClusterShift; nShift <= kMaxClusterShift; ++nShift) {
        if (nSectorsPerCluster == (1u << nShift))
            return static_cast<uint8_t>(256 - nShift);
    }
    return 0;
}

uint32_t StoredNTFSSectorsPerCluster(uint8_t byStored)
{
    // The byte is promoted to int before the subtraction, so a plain count such as 16 gives shift
    // 240. That shift fails the range test, and the byte comes back as 16.
    const int nShift = 256 - byStored;
    if (byStored > 128 && nShift >= kMinClusterShift && nShift <= kMaxClusterShift)
        return 1u << nShift;
    return byStored;
}

bool HasNTFSOEMID(const uint8_t* pSector, size_t nSize)
{
    // The length is checked before IsOEMID reads at its fixed offsets.
    return pSector != nullptr && nSize >= STORAGE_UNIT_BYTES && IsOEMID(pSector);
}

bool IsValidNTFSDBR(const uint8_t* pSector, size_t nSize)
{
    if (!HasNTFSOEMID(pSector, nSize))
        return false;
    const uint8_t* p = pSector;
    // Only sectors of STORAGE_UNIT_BYTES bytes are accepted.
    if (rvd::LoadLE16(p + kBytesPerSector) != STORAGE_UNIT_BYTES)
        return false;
    if (DecodeNTFSSectorsPerCluster(p[kSectorsPerCluster]) == 0)
        return false;
    // The FAT fields of the BIOS parameter block are all zero on NTFS.
    if (rvd::LoadLE16(p + kReservedSectors) != 0 || p[kFATCount] != 0 || rvd::LoadLE16(p + kRootEntries) != 0 ||
        rvd::LoadLE16(p + kTotalSectors16) != 0 || rvd::LoadLE16(p + kSectorsPerFAT) != 0 ||
        rvd::LoadLE32(p + kTotalSectors32) != 0)
        return false;
    return p[kSignature] == 0x55 && p[kSignature + 1] == 0xAA;
}

CNTFSDBR::CNTFSDBR()
{
    std::memset(m_Bytes, 0, sizeof(m_Bytes));
}

bool CNTFSDBR::SetIfValid(const uint8_t* pSector, size_t nSize)
{
    if (!IsValidNTFSDBR(pSector, nSize))
        return false;
    // Copies exactly sizeof(m_Bytes) whatever nSize is. The validity check has already guaranteed
    // at least that many bytes.
    std::memcpy(m_Bytes, pSector, sizeof(m_Bytes));
    return true;
}

uint64_t CNTFSDBR::GetMFTCluster() const
{
    return rvd::LoadLE64(m_Bytes + kMFTCluster);
}

uint64_t CNTFSDBR::GetMFTMirrCluster() const
{
    return rvd::LoadLE64(m_Bytes + kMFTMirrCluster);
}

uint32_t CNTFSDBR::GetSectorsPerCluster() const
{
    return DecodeNTFSSectorsPerCluster(m_Bytes[kSectorsPerCluster]);
}

uint64_t CNTFSDBR::GetTotalSectors() const
{
    return rvd::LoadLE64(m_Bytes + kTotalSectors);
}

uint64_t CNTFSDBR::GetSerialNumber() const
{
    return rvd::LoadLE64(m_Bytes + kSerialNumber);
}

uint16_t CNTFSDBR::GetBytesPerSector() const
{
    return rvd::LoadLE16(m_Bytes + kBytesPerSector);
}

uint16_t CNTFSDBR::GetSectorsPerTrack() const
{
    return rvd::LoadLE16(m_Bytes + kSectorsPerTrack);
}

uint32_t CNTFSDBR::GetFileRecordSize() const
{
    // The code byte is read as signed, so 0xF6 is -10 and gives 2^10 = 1024 bytes.
    const int nCode = static_cast<int8_t>(m_Bytes[kFileRecordSizeCode]);
    uint64_t ullSize;
    if (nCode < 0) {
        // 2^17 is already beyond the largest size accepted; larger shifts would overflow.
        if (-nCode > 17)
            return 0;
        ullSize = 1ull << -nCode;
    } else if (nCode > 0) {
        // Multiplies in 64 bits; 127 x 65535 x 4096 still fits. For example, code 1 with 512-byte
        // sectors and 2 sectors per cluster gives 1024.
        ullSize = static_cast<uint64_t>(nCode) * GetBytesPerSector() * GetSectorsPerCluster();
    } else {
        ullSize = 1024;
    }
    // A size that is not a power of two is rejected: code 3 with 512-byte sectors and 1 sector per
    // cluster gives 1536.
    if (ullSize < NTFS_MIN_FILE_RECORD_BYTES || ullSize > NTFS_MAX_FILE_RECORD_BYTES || (ullSize & (ullSize - 1)) != 0)
        return 0;
    return static_cast<uint32_t>(ullSize);
}
