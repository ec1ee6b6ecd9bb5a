/*
 * Decodes the four slots of a boot-record sector and judges whether it is a partition table: the
 * 0x55 0xAA signature and a boot indicator of 0x00 or 0x80 in every slot.
 */
#include "MbrSector.h"

#include <cstring>

#include "ByteOrder.h"
#include "IStorageDevice.h"

bool HasMbrSignature(const uint8_t* pData, size_t nSize)
{
    return pData != nullptr && nSize >= STORAGE_UNIT_BYTES &&
           rvd::LoadLE16(pData + mbr::kSignature) == mbr::kSignatureWord;
}

bool IsExtendedPartitionType(uint8_t byType)
{
    return byType == mbr::kTypeExtendedChs || byType == mbr::kTypeExtendedLba || byType == mbr::kTypeExtendedLinux;
}

bool ReadMbrSector(const uint8_t* pData, size_t nSize, MBR_ENTRY aEntries[mbr::kEntryCount])
{
    // Every slot starts out empty, so a caller that ignores a false return from a null or short
    // buffer still sees no partitions.
    memset(aEntries, 0, sizeof(MBR_ENTRY) * mbr::kEntryCount);
    for (size_t i = 0; i < mbr::kEntryCount; ++i)
        aEntries[i].bEmpty = true;
    if (pData == nullptr || nSize < STORAGE_UNIT_BYTES)
        return false;

    bool bBootIndicatorsValid = true;
    for (size_t i = 0; i < mbr::kEntryCount; ++i) {
        const uint8_t* pEntry = pData + mbr::EntryField(i, 0);
        MBR_ENTRY& entry = aEntries[i];
        entry.byBootIndicator = pEntry[mbr::kBootIndicator];
        entry.byType = pEntry[mbr::kType];
        entry.nFirstSector = rvd::LoadLE32(pEntry + mbr::kFirstSector);
        entry.nSectorCount = rvd::LoadLE32(pEntry + mbr::kSectorCount);
        entry.bEmpty = true;
        // A slot is empty only when all of its bytes are zero; a zero type with a nonzero start
        // still counts as used.
        for (size_t b = 0; b < mbr::kEntryBytes; ++b) {
            if (pEntry[b] != 0) {
                entry.bEmpty = false;
                break;
            }
        }
        if (entry.byBootIndicator != 0x00 && entry.byBootIndicator != 0x80)
            bBootIndicatorsValid = false;
    }
    return HasMbrSignature(pData, nSize) && bBootIndicatorsValid;
}
