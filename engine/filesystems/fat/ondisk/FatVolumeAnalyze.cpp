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
    if (IsBlank(aBootArea, STORAGE_UNIT_BYTES) && !ReadFAT32BackupBootSector(pDevice, ullStartSector, aBootArea))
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
