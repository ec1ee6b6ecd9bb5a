#include "DiskProbe.h"

#include <cstring>

#include "ByteOrder.h"
#include "DiskInfo.h"
#include "fat/ondisk/FATDBR.h"
#include "IStorageDevice.h"
#include "ntfs/ondisk/NTFSDBR.h"
#include "PartitionTableLayout.h"

namespace {

// Extended-partition chains are walked link by link; a chain longer than this, or one that
// comes back to a sector already read, is damaged.
const int kMaxChainLinks = 256;

uint64_t UnitsPerSector(DWORD dwBytesPerSector)
{
    return static_cast<uint64_t>(SectorSizeFromGeometry(dwBytesPerSector)) / STORAGE_UNIT_BYTES;
}

// a x b, or false when the product does not fit 64 bits.
bool MulU64(uint64_t a, uint64_t b, uint64_t* pResult)
{
    return !__builtin_mul_overflow(a, b, pResult);
}

// The GPT entry array every tool writes starts in the disk's third sector.
const uint64_t kGptArraySector = 2;
// Sector 6 holds the private header of an MBR dynamic disk.
const uint64_t kLdmPrivateHeaderSector = 6;

bool IsExtendedType(uint8_t byType)
{
    return byType == mbr::kTypeExtendedChs || byType == mbr::kTypeExtendedLba || byType == mbr::kTypeExtendedLinux;
}

// Walks the MBR and the extended chain; true when a partition of type 0x42 (a disk under the
// dynamic-disk manager) appears on the way.
bool ChainHoldsLdmPartition(IStorageDevice* pDevice, uint8_t* pSector, uint64_t ullUnits)
{
    uint64_t aVisited[kMaxChainLinks];
    int nVisited = 0;
    uint64_t ullNext = 0;
    uint64_t ullBase = 0;
    bool bBaseSet = false;
    while (nVisited < kMaxChainLinks) {
        for (int i = 0; i < nVisited; ++i) {
            if (aVisited[i] == ullNext)
                return false;
        }
        aVisited[nVisited++] = ullNext;
        uint64_t ullUnit = 0;
        if (!MulU64(ullNext, ullUnits, &ullUnit))
            return false;
        memset(pSector, 0, STORAGE_UNIT_BYTES);
        if (!pDevice->ReadSectors(pSector, ullUnit, 1))
            return false;
        bool bExtended = false;
        for (size_t i = 0; i < mbr::kEntryCount; ++i) {
            const uint8_t byType = pSector[mbr::EntryField(i, mbr::kType)];
            if (byType == mbr::kTypeDynamic)
                return true;
            if (IsExtendedType(byType)) {
                const uint64_t ullStart = rvd::LoadLE32(pSector + mbr::EntryField(i, mbr::kFirstSector));
                ullNext = ullStart + ullBase;
                if (!bBaseSet) {
                    ullBase = ullStart;
                    bBaseSet = true;
                }
                bExtended = true;
            }
        }
        if (!bExtended)
            return false;
    }
    return false;
}

// A GPT entry's partition name is UTF-16LE. The compare lengths stop one byte short of the last
// character, as the disk manager's own check does.
bool GptNameMatches(const uint8_t* pEntry, const char* pszName, size_t nCompareBytes)
{
    const uint8_t* pName = pEntry + gpt::entry::kName;
    for (size_t i = 0; i < nCompareBytes; ++i) {
        const size_t nChar = i / 2;
        const uint8_t byExpected = (i % 2 == 0) ? static_cast<uint8_t>(pszName[nChar]) : 0;
        if (pName[i] != byExpected)
            return false;
    }
    return true;
}

} // namespace

int SectorSizeFromGeometry(DWORD dwBytesPerSector)
{
    if (dwBytesPerSector == 0 || dwBytesPerSector % STORAGE_UNIT_BYTES != 0 || dwBytesPerSector > INT32_MAX)
        return static_cast<int>(STORAGE_UNIT_BYTES);
    return static_cast<int>(dwBytesPerSector);
}

uint32_t GetBootSectorFileSystemKind(const uint8_t* pSector, size_t nSize)
{
    if (pSector == nullptr || nSize < STORAGE_UNIT_BYTES)
        return FILE_SYSTEM_UNKNOWN;
    CFATDBR fat(pSector, nSize);
    const int nFATType = fat.GetFATType();
    if (nFATType != FILE_SYSTEM_UNKNOWN)
        return static_cast<uint32_t>(nFATType);
    return IsValidNTFSDBR(pSector, nSize) ? FILE_SYSTEM_NTFS : FILE_SYSTEM_UNKNOWN;
}

bool IsDynamicDisk(IStorageDevice* pDevice, uint64_t ullTotalSectors, uint32_t nBufferSize)
{
    if (pDevice == nullptr || nBufferSize < STORAGE_UNIT_BYTES || ullTotalSectors <= kLdmPrivateHeaderSector)
        return false;
    // Table addresses are in the disk's own sectors; the device is read in 512-byte units.
    const int nSectorSize = pDevice->GetSectorSize();
    const uint64_t ullUnits = UnitsPerSector(nSectorSize > 0 ? static_cast<DWORD>(nSectorSize) : 0);
    uint8_t aSector[STORAGE_UNIT_BYTES];

    // A disk that begins with a FAT or NTFS boot sector is that file system: the boot code of
    // such a sector runs through bytes 446-509, where a byte of 0x42 is code, not a partition type.
    memset(aSector, 0, sizeof(aSector));
    if (pDevice->ReadSectors(aSector, 0, 1) &&
        GetBootSectorFileSystemKind(aSector, sizeof(aSector)) != FILE_SYSTEM_UNKNOWN)
        return false;

    const bool bChain = ChainHoldsLdmPartition(pDevice, aSector, ullUnits);

    // An unreadable private header leaves the chain's answer.
    memset(aSector, 0, sizeof(aSector));
    if (!pDevice->ReadSectors(aSector, kLdmPrivateHeaderSector * ullUnits, 1))
        return bChain;
    if (bChain)
        return true;

    memset(aSector, 0, sizeof(aSector));
    if (!pDevice->ReadSectors(aSector, 0, 1))
        return false;
    // Protective MBR of a GPT disk.
    if (aSector[mbr::EntryField(0, mbr::kType)] != mbr::kTypeGptProtective)
        return false;
    memset(aSector, 0, sizeof(aSector));
    if (!pDevice->ReadSectors(aSector, kGptArraySector * ullUnits, 1))
        return false;
    bool bMetadata = false;
    bool bData = false;
    for (size_t i = 0; i < STORAGE_UNIT_BYTES / gpt::entry::kBytes; ++i) {
        const uint8_t* pEntry = aSector + i * gpt::entry::kBytes;
        if (GptNameMatches(pEntry, "LDM metadata partition", 43))
            bMetadata = true;
        if (GptNameMatches(pEntry, "LDM data partition", 35))
            bData = true;
    }
    return bMetadata && bData;
}
