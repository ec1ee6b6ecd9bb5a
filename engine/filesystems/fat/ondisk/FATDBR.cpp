#include "FATDBR.h"

#include <cstring>
#include <initializer_list>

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

namespace {

bool IsMediaByte(uint32_t nByte)
{
    return nByte == 0xF0 || (nByte >= 0xF8 && nByte <= 0xFF);
}

// Entry 1 of a FAT16 or FAT32 (its reserved top bits taken off): with its two flag bits left out,
// an end-of-chain mark, or zero beside at least one flag (see IsFATStartSector).
bool IsSecondEntry(uint32_t nEntry1, uint32_t nFlags, uint32_t nEndFirst)
{
    const uint32_t nRest = nEntry1 & ~nFlags;
    return nRest >= (nEndFirst & ~nFlags) || (nRest == 0 && (nEntry1 & nFlags) != 0);
}

bool IsFAT12Start(const uint8_t* p)
{
    const uint32_t nEntry0 = p[0] | ((p[1] & 0x0Fu) << 8);
    const uint32_t nEntry1 = (p[1] >> 4) | (static_cast<uint32_t>(p[2]) << 4);
    return (nEntry0 & 0xF00) == 0xF00 && IsMediaByte(nEntry0 & 0xFF) && nEntry1 >= 0xFF8;
}

bool IsFAT16Start(const uint8_t* p)
{
    const uint32_t nEntry0 = rvd::LoadLE16(p + fat::table::kMediaEntry);
    const uint32_t nEntry1 = rvd::LoadLE16(p + fat::table::kEndMarkEntry16);
    return (nEntry0 & 0xFF00) == 0xFF00 && IsMediaByte(nEntry0 & 0xFF) && IsSecondEntry(nEntry1, 0xC000, 0xFFF8);
}

bool IsFAT32Start(const uint8_t* p)
{
    const uint32_t nEntry0 = rvd::LoadLE32(p + fat::table::kMediaEntry) & 0x0FFFFFFF;
    const uint32_t nEntry1 = rvd::LoadLE32(p + fat::table::kEndMarkEntry32) & 0x0FFFFFFF;
    return (nEntry0 & 0x0FFFFF00) == 0x0FFFFF00 && IsMediaByte(nEntry0 & 0xFF) &&
           IsSecondEntry(nEntry1, 0x0C000000, 0x0FFFFFF8);
}

} // namespace

bool IsFATStartSector(const uint8_t* pSector, size_t nSize, int nFATType)
{
    if (pSector == nullptr || nSize < 8)
        return false;
    switch (nFATType) {
    case FAT_TYPE_FAT12:
        return IsFAT12Start(pSector);
    case FAT_TYPE_FAT16:
        return IsFAT16Start(pSector);
    case FAT_TYPE_FAT32:
        return IsFAT32Start(pSector);
    default:
        return IsFAT12Start(pSector) || IsFAT16Start(pSector) || IsFAT32Start(pSector);
    }
}

bool IsGuessedFATStartSector(const uint8_t* pSector, size_t nSize, int nFATType)
{
    return IsFATStartSector(pSector, nSize, nFATType) && pSector[fat::table::kMediaEntry] != 0xFF;
}

uint64_t GetFAT32BackupBootOffset(uint32_t nScale)
{
    return static_cast<uint64_t>(fat::boot::kBackupBootSector) * nScale;
}

bool ReadFAT32BackupBootSector(IStorageDevice* pDevice, uint64_t ullStart, uint8_t* pSector)
{
    uint8_t abyFAT[STORAGE_UNIT_BYTES];
    // A copy found six 4096-byte sectors in counts for a volume of such sectors only.
    for (uint32_t nScale = 1; pDevice != nullptr && nScale <= 64; nScale *= 2) {
        if (!pDevice->ReadSectors(pSector, ullStart + GetFAT32BackupBootOffset(nScale), 1))
            continue;
        const CFATDBR dbr(pSector, STORAGE_UNIT_BYTES);
        if (!dbr.IsValid() || dbr.GetFATType() != FAT_TYPE_FAT32 || dbr.GetSectorScale() != nScale)
            continue;
        const uint64_t ullFAT1 = ullStart + dbr.GetReservedSectors();
        const uint64_t ullFAT2 = ullFAT1 + dbr.GetSectorsPerFAT();
        bool bUnread = true;
        for (uint64_t ullFAT : {ullFAT1, ullFAT2}) {
            if (pDevice->ReadSectors(abyFAT, ullFAT, 1) && pDevice->CountUnreadableSectors(ullFAT, 1) == 0) {
                bUnread = false;
                if (IsFATStartSector(abyFAT, sizeof(abyFAT), FAT_TYPE_FAT32))
                    return true;
            }
        }
        if (bUnread)
            return true;
    }
    if (pSector != nullptr)
        memset(pSector, 0, STORAGE_UNIT_BYTES);
    return false;
}
