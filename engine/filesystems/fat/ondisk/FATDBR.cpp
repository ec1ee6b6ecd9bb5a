#include "FATDBR.h"

#include <cstring>

#include "ByteOrder.h"
#include "FATLayout.h"
#include "IStorageDevice.h"

using namespace fat::boot;

namespace {

bool TypeTextIs(const uint8_t* p, const char* pszText)
{
    for (size_t i = 0; i < 8; ++i) {
        uint8_t c = p[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<uint8_t>(c - 'a' + 'A');
        if (c != static_cast<uint8_t>(pszText[i]))
            return false;
    }
    return true;
}

bool IsClusterSizeCode(uint8_t n)
{
    return n != 0 && n <= 128 && (n & (n - 1)) == 0;
}

bool HasSignature(const uint8_t* p)
{
    return p[kSignature] == 0x55 && p[kSignature + 1] == 0xAA;
}

// Logical sectors of 1024 to 32768 bytes, every power of two mkfs.fat writes (above 4096 they are
// not standard, but mtools reads such volumes), are counted in 512-byte units. Any other value,
// 512 among them, counts as 512: a damaged field of an otherwise sound boot sector is best read
// as the common size.
uint32_t ScaleOf(const uint8_t* p)
{
    const uint16_t nBytes = rvd::LoadLE16(p + kBytesPerSector);
    return IsLargeFatSectorSize(nBytes) ? nBytes / STORAGE_UNIT_BYTES : 1;
}

} // namespace

CFATDBR::CFATDBR(const uint8_t* pSector, size_t nSize)
    : m_pSector(pSector != nullptr && nSize >= STORAGE_UNIT_BYTES ? pSector : nullptr), m_nFATType(FAT_TYPE_NONE)
{
    m_nFATType = DetectType();
}

int CFATDBR::DetectType() const
{
    const uint8_t* p = m_pSector;
    if (p == nullptr)
        return FAT_TYPE_NONE;
    // A cluster is at most 128 units of 512 bytes (64 KiB), with large logical sectors too.
    if (static_cast<uint32_t>(p[kSectorsPerCluster]) * ScaleOf(p) > 128)
        return FAT_TYPE_NONE;
    const uint8_t nClusterSize = p[kSectorsPerCluster];
    const uint16_t nRootEntries = rvd::LoadLE16(p + kRootEntries);
    const uint16_t nFAT16Size = rvd::LoadLE16(p + kSectorsPerFAT16);

    // A floppy-sized FAT12: two FATs of at most 200 sectors and a root area of whole sectors, from
    // one sector (16 entries) to 2048 entries: 64 on 160 KB floppies, 112 on 360 and 720 KB ones,
    // 224 on 1.44 MB ones.
    if (TypeTextIs(p + kTypeText16, "FAT12   ") && p[kFATCount] == 2 && IsClusterSizeCode(nClusterSize) &&
        nRootEntries >= 16 && nRootEntries <= 2048 && nRootEntries % 16 == 0 && nFAT16Size >= 1 && nFAT16Size <= 200 &&
        HasSignature(p))
        return FAT_TYPE_FAT12;
    if (TypeTextIs(p + kTypeText16, "FAT16   ") && IsClusterSizeCode(nClusterSize) && nFAT16Size >= 1 &&
        HasSignature(p))
        return FAT_TYPE_FAT16;
    if (TypeTextIs(p + kTypeText32, "FAT32   ") && p[kFATCount] == 2 && IsClusterSizeCode(nClusterSize) &&
        rvd::LoadLE32(p + kSectorsPerFAT32) >= 1 && HasSignature(p))
        return FAT_TYPE_FAT32;
    return FAT_TYPE_NONE;
}

uint32_t CFATDBR::GetSectorScale() const
{
    return IsValid() ? ScaleOf(m_pSector) : 1;
}

uint64_t CFATDBR::GetTotalSectors() const
{
    uint64_t nSectors = 0;
    switch (m_nFATType) {
    case FAT_TYPE_FAT12:
    case FAT_TYPE_FAT16: {
        // A volume of 65,536 sectors or more keeps its count in the 32-bit field (mkfs.fat makes
        // FAT12 volumes that large when their clusters are large).
        const uint16_t nSmall = rvd::LoadLE16(m_pSector + kTotalSectors16);
        nSectors = nSmall != 0 ? nSmall : rvd::LoadLE32(m_pSector + kTotalSectors32);
        break;
    }
    case FAT_TYPE_FAT32:
        // mkfs.fat keeps the count of a FAT32 volume of few, large sectors in the 16-bit field
        // and leaves the 32-bit one 0 (as FAT12/16 do); Linux reads such volumes.
        nSectors = rvd::LoadLE32(m_pSector + kTotalSectors32);
        if (nSectors == 0)
            nSectors = rvd::LoadLE16(m_pSector + kTotalSectors16);
        break;
    default:
        return 0;
    }
    return nSectors * GetSectorScale();
}

uint32_t CFATDBR::GetSectorsPerFAT() const
{
    uint64_t nSectors = 0;
    switch (m_nFATType) {
    case FAT_TYPE_FAT12:
    case FAT_TYPE_FAT16:
        nSectors = rvd::LoadLE16(m_pSector + kSectorsPerFAT16);
        break;
    case FAT_TYPE_FAT32:
        nSectors = rvd::LoadLE32(m_pSector + kSectorsPerFAT32);
        break;
    default:
        return 0;
    }
    nSectors *= GetSectorScale();
    return nSectors > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(nSectors);
}

uint8_t CFATDBR::GetFATCount() const
{
    return IsValid() ? m_pSector[kFATCount] : 0;
}

uint8_t CFATDBR::GetSectorsPerCluster() const
{
    // Not above 128 once scaled: DetectType refuses larger clusters.
    return IsValid() ? static_cast<uint8_t>(m_pSector[kSectorsPerCluster] * GetSectorScale()) : 0;
}

uint32_t CFATDBR::GetReservedSectors() const
{
    return IsValid() ? rvd::LoadLE16(m_pSector + kReservedSectors) * GetSectorScale() : 0;
}

uint32_t CFATDBR::GetRootCluster() const
{
    return m_nFATType == FAT_TYPE_FAT32 ? rvd::LoadLE32(m_pSector + kRootCluster) : 0;
}

uint32_t CFATDBR::GetFSInfoSector() const
{
    return m_nFATType == FAT_TYPE_FAT32 ? rvd::LoadLE16(m_pSector + kFSInfoSector) * GetSectorScale() : 0;
}

uint16_t CFATDBR::GetRootEntryCount() const
{
    return m_pSector != nullptr ? rvd::LoadLE16(m_pSector + kRootEntries) : 0;
}

uint16_t CFATDBR::GetBytesPerSector() const
{
    return m_pSector != nullptr ? rvd::LoadLE16(m_pSector + kBytesPerSector) : 0;
}

uint16_t CFATDBR::GetSectorsPerTrack() const
{
    return m_pSector != nullptr ? rvd::LoadLE16(m_pSector + kSectorsPerTrack) : 0;
}

uint32_t CFATDBR::GetRootDirSectors() const
{
    if (m_nFATType != FAT_TYPE_FAT12 && m_nFATType != FAT_TYPE_FAT16)
        return 0;
    // Whole logical sectors, counted in 512-byte units.
    const uint32_t nLogicalBytes = static_cast<uint32_t>(STORAGE_UNIT_BYTES) * GetSectorScale();
    return (static_cast<uint32_t>(GetRootEntryCount()) * 32 + nLogicalBytes - 1) / nLogicalBytes * GetSectorScale();
}

uint64_t CFATDBR::GetFATOffset() const
{
    return GetReservedSectors();
}

uint64_t CFATDBR::GetRootDirOffset() const
{
    if (!IsValid())
        return 0;
    return GetFATOffset() + static_cast<uint64_t>(GetFATCount()) * GetSectorsPerFAT();
}

uint64_t CFATDBR::GetDataOffset() const
{
    return GetRootDirOffset() + GetRootDirSectors();
}

bool CFATDBR::ClusterToSector(uint64_t ullPartitionStart, uint32_t nCluster, uint64_t* pSector) const
{
    if (!IsValid() || nCluster < FAT_FIRST_DATA_CLUSTER || pSector == nullptr)
        return false;
    *pSector = ullPartitionStart + GetDataOffset() +
               static_cast<uint64_t>(nCluster - FAT_FIRST_DATA_CLUSTER) * GetSectorsPerCluster();
    return true;
}

namespace {

const uint8_t* CopySector(uint8_t* pDst, const uint8_t* pSector, size_t nSize)
{
    if (pSector == nullptr || nSize < STORAGE_UNIT_BYTES) {
        std::memset(pDst, 0, STORAGE_UNIT_BYTES);
        return nullptr;
    }
    std::memcpy(pDst, pSector, STORAGE_UNIT_BYTES);
    return pDst;
}

} // namespace

CFATDBRCopy::CFATDBRCopy(const uint8_t* pSector, size_t nSize)
    : m_DBR(CopySector(m_Sector, pSector, nSize), STORAGE_UNIT_BYTES)
{
}

bool HasBootSignature(const uint8_t* pSector, size_t nSize)
{
    return pSector != nullptr && nSize >= STORAGE_UNIT_BYTES && pSector[0] != 0 && HasSignature(pSector);
}

bool IsValidClusterNumber(uint64_t ullCluster)
{
    return ullCluster >= FAT_FIRST_DATA_CLUSTER && ullCluster <= FAT_LAST_VALID_CLUSTER;
}

bool IsFATStartSector(const uint8_t* pSector, size_t nSize)
{
    if (pSector == nullptr || nSize < 8)
        return false;
    const uint32_t w0 = rvd::LoadLE32(pSector + fat::table::kMediaEntry);
    const uint32_t w1 = rvd::LoadLE32(pSector + fat::table::kEndMarkEntry32);
    if ((w0 & 0x0FFFFFFF) == 0x0FFFFFF8 && (w1 & 0x0FFFFFF8) == 0x0FFFFFF8)
        return true;
    if (w0 == 0xFFFFFFF8)
        return true;
    return (w0 & 0x00FFFFF0) == 0x00FFFFF0;
}
