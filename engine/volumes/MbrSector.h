// The partition table of a master boot record or of an extended boot record: four 16-byte
// entries from byte 446 of a 512-byte sector, closed by the bytes 0x55 0xAA at 510.
#pragma once

#include <cstddef>
#include <cstdint>

#include "PartitionTableLayout.h"

// One slot of the table. The CHS bytes are not kept: every system since the 1990s addresses
// partitions by LBA, and a CHS value that disagrees with the LBA is the CHS value's fault.
struct MBR_ENTRY {
    uint8_t byBootIndicator; // 0x80 active, 0x00 not
    uint8_t byType;
    uint32_t nFirstSector; // relative: to the disk (MBR), to the record or to the chain's base (EBR)
    uint32_t nSectorCount;
    bool bEmpty; // all 16 bytes zero
};

// Decodes the four slots of a sector (nSize must cover the 512 bytes; a shorter buffer decodes
// nothing). Returns true when the sector carries the 0x55 0xAA signature and every slot's boot
// indicator is 0x00 or 0x80 -- anything else is not a partition table. The slots are decoded
// either way.
bool ReadMbrSector(const uint8_t* pData, size_t nSize, MBR_ENTRY aEntries[mbr::kEntryCount]);

// True when the sector ends with 0x55 0xAA.
bool HasMbrSignature(const uint8_t* pData, size_t nSize);

bool IsExtendedPartitionType(uint8_t byType);
