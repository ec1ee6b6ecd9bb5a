#include "NtfsVolumeAnalyze.h"

#include <cinttypes>
#include <cstring>
#include <initializer_list>

#include "IStorageDevice.h"
#include "NTFSDBR.h"
#include "NTFSVolumeLabelReader.h"
#include "Veskel.h"

namespace {

bool IsBlank(const uint8_t* p, size_t nSize)
{
    for (size_t i = 0; i < nSize; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

// The backup boot sector of a volume at ullStart that reaches the device's end, into *pDbr: NTFS
// counts one (logical) sector less than its partition and keeps the copy in that last sector. Taken
// only where its own count places it there, so that the last sector of some other volume is not
// taken for the copy of one that starts here.
// *pullSectors gets the volume's sectors with the copy's, which a window on the volume must hold
// for a reader to find the copy again.
bool ReadBackupBootSector(IStorageDevice* pDevice, uint64_t ullStart, CNTFSDBR* pDbr, uint64_t* pullSectors)
{
    const uint64_t ullDeviceSectors = pDevice->GetTotalSectors();
    uint8_t aSector[STORAGE_UNIT_BYTES];
    // A logical sector of 512 bytes, or of 4096 (its first 512 bytes hold the boot sector).
    for (uint64_t ullScale : {1ull, 8ull}) {
        if (ullDeviceSectors < ullStart + 2 * ullScale)
            continue;
        const uint64_t ullBackup = ullDeviceSectors - ullScale;
        memset(aSector, 0, sizeof(aSector));
        CNTFSDBR dbr;
        if (!pDevice->ReadSectors(aSector, ullBackup, 1) || !dbr.SetIfValid(aSector, sizeof(aSector)) ||
            dbr.GetBytesPerSector() != ullScale * STORAGE_UNIT_BYTES)
            continue;
        const uint64_t ullTotal = dbr.GetTotalSectors();
        if (ullTotal > (UINT64_MAX - ullStart) / ullScale || ullStart + ullTotal * ullScale != ullBackup)
            continue;
        *pDbr = dbr;
        *pullSectors = ullDeviceSectors - ullStart;
        LogInfo("NTFS boot sector at sector %" PRIu64
                " is unreadable or blank; the backup boot sector at sector %" PRIu64 " is used\n",
                ullStart, ullBackup);
        return true;
    }
    return false;
}

} // namespace

CNtfsVolumeAnalyze::CNtfsVolumeAnalyze(IStorageDevice* pDevice, uint64_t ullStartSector)
{
    if (pDevice == nullptr)
        return;
    uint8_t aSector[STORAGE_UNIT_BYTES];
    memset(aSector, 0, sizeof(aSector));
    const bool bRead = pDevice->ReadSectors(aSector, ullStartSector, 1) != 0;

    CNTFSDBR dbr;
    uint64_t ullBackupSectors = 0;
    // A boot sector that cannot be read (it fails, or reads as zeros) leaves its backup to tell;
    // one that reads as something else is that something else.
    const bool bUnread =
        !bRead || pDevice->CountUnreadableSectors(ullStartSector, 1) > 0 || IsBlank(aSector, sizeof(aSector));
    if (!dbr.SetIfValid(aSector, sizeof(aSector)) &&
        !(bUnread && ReadBackupBootSector(pDevice, ullStartSector, &dbr, &ullBackupSectors)))
        return;
    m_nFileSystemType = FILE_SYSTEM_NTFS;
    m_nTotalSectors = ullBackupSectors != 0 ? ullBackupSectors : dbr.GetTotalSectors();
    m_nSectorsPerCluster = dbr.GetSectorsPerCluster();
    m_nBytesPerSector = dbr.GetBytesPerSector();
    m_nSectorsPerTrack = dbr.GetSectorsPerTrack();

    CNTFSVolumeLabelReader reader(pDevice);
    reader.ReadVolumeLabel(ullStartSector, &dbr, m_szVolumeLabel);
    m_szVolumeLabel[sizeof(m_szVolumeLabel) - 1] = '\0';
}
