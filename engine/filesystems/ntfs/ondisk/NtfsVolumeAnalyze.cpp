#include "NtfsVolumeAnalyze.h"

#include <cstring>

#include "IStorageDevice.h"
#include "NTFSDBR.h"
#include "NTFSVolumeLabelReader.h"

CNtfsVolumeAnalyze::CNtfsVolumeAnalyze(IStorageDevice* pDevice, uint64_t ullStartSector)
{
    if (pDevice == nullptr)
        return;
    uint8_t aSector[STORAGE_UNIT_BYTES];
    memset(aSector, 0, sizeof(aSector));
    if (!pDevice->ReadSectors(aSector, ullStartSector, 1))
        return;

    CNTFSDBR dbr;
    if (!dbr.SetIfValid(aSector, sizeof(aSector)))
        return;
    m_nFileSystemType = FILE_SYSTEM_NTFS;
    m_nTotalSectors = dbr.GetTotalSectors();
    m_nSectorsPerCluster = dbr.GetSectorsPerCluster();
    m_nBytesPerSector = dbr.GetBytesPerSector();
    m_nSectorsPerTrack = dbr.GetSectorsPerTrack();

    CNTFSVolumeLabelReader reader(pDevice);
    reader.ReadVolumeLabel(ullStartSector, &dbr, m_szVolumeLabel);
    m_szVolumeLabel[sizeof(m_szVolumeLabel) - 1] = '\0';
}
