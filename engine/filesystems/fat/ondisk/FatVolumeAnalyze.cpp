#include "FatVolumeAnalyze.h"

#include <cstring>
#include <initializer_list>

#include "FATDBR.h"
#include "FATVolumeLabelReader.h"
#include "IStorageDevice.h"

namespace {

// The boot sector and the three sectors after it are read in one request.
const uint64_t kBootAreaSectors = 4;

bool IsBlank(const uint8_t* p, size_t nSize)
{
    for (size_t i = 0; i < nSize; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

// The FAT32 backup boot sector of a volume at ullStart, into pSector, when one is there for a
// volume of its sector size and the FAT it places begins as a FAT does (or cannot be read in
// either copy), so that stale bytes six sectors into some other volume are not taken for one.
bool ReadBackupBootSector(IStorageDevice* pDevice, uint64_t ullStart, uint8_t* pSector)
{
    uint8_t abyFAT[STORAGE_UNIT_BYTES];
    for (uint32_t nScale = 1; nScale <= 64; nScale *= 2) {
        if (!pDevice->ReadSectors(pSector, ullStart + 6ull * nScale, 1))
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
                if (IsFATStartSector(abyFAT, sizeof(abyFAT)))
                    return true;
            }
        }
        if (bUnread)
            return true;
    }
    memset(pSector, 0, STORAGE_UNIT_BYTES);
    return false;
}

} // namespace

CFatVolumeAnalyze::CFatVolumeAnalyze(IStorageDevice* pDevice, uint64_t ullStartSector)
{
    if (pDevice == nullptr)
        return;
    uint8_t aBootArea[kBootAreaSectors * STORAGE_UNIT_BYTES];
    memset(aBootArea, 0, sizeof(aBootArea));
    if (!pDevice->ReadSectors(aBootArea, ullStartSector, kBootAreaSectors))
        return;

    // A FAT32 volume keeps a copy of its boot sector six (logical) sectors in: it stands in for
    // a boot sector that cannot be read (it reads as zeros) or was blanked.
    if (IsBlank(aBootArea, STORAGE_UNIT_BYTES) && !ReadBackupBootSector(pDevice, ullStartSector, aBootArea))
        return;
    CFATDBR dbr(aBootArea, STORAGE_UNIT_BYTES);
    if (!dbr.IsValid())
        return;
    m_nFileSystemType = dbr.GetFATType();
    m_nTotalSectors = dbr.GetTotalSectors();
    m_nSectorsPerCluster = dbr.GetSectorsPerCluster();
    // The counts above are in 512-byte units whatever the volume's logical sector size.
    m_nBytesPerSector = dbr.GetSectorScale() > 1 ? static_cast<int>(STORAGE_UNIT_BYTES) : dbr.GetBytesPerSector();
    m_nSectorsPerTrack = dbr.GetSectorsPerTrack();

    // The label is that of the root directory's volume-label entry, which is what the system
    // shows and what a label change rewrites; the boot sector's copy often goes stale.
    CFATVolumeLabelReader reader(pDevice);
    reader.ReadVolumeLabel(ullStartSector, &dbr, m_szVolumeLabel);
    m_szVolumeLabel[sizeof(m_szVolumeLabel) - 1] = '\0';
}
