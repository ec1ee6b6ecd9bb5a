#include "FatVolumeAnalyze.h"

#include <cstring>

#include "FATDBR.h"
#include "FATVolumeLabelReader.h"
#include "IStorageDevice.h"

namespace {

// The boot sector and the three sectors after it are read in one request.
const uint64_t kBootAreaSectors = 4;

} // namespace

CFatVolumeAnalyze::CFatVolumeAnalyze(IStorageDevice* pDevice, uint64_t u64StartSector)
{
    if (pDevice == nullptr)
        return;
    uint8_t aBootArea[kBootAreaSectors * STORAGE_UNIT_BYTES];
    memset(aBootArea, 0, sizeof(aBootArea));
    if (!pDevice->ReadSectors(aBootArea, u64StartSector, kBootAreaSectors))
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
    reader.ReadVolumeLabel(u64StartSector, &dbr, m_szVolumeLabel);
    m_szVolumeLabel[sizeof(m_szVolumeLabel) - 1] = '\0';
}
