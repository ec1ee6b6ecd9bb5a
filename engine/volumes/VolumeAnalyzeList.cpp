/*
 * Builds the NTFS, FAT and EXT2 recognisers for one start sector, owns them, and returns the first
 * in that order that reports a known file system type.
 */
#include "VolumeAnalyzeList.h"

#include "ext2/ondisk/Ext2Volume.h"
#include "fat/ondisk/FatVolumeAnalyze.h"
#include "ntfs/ondisk/NtfsVolumeAnalyze.h"

CVolumeAnalyzeList::CVolumeAnalyzeList(IStorageDevice* pDevice, uint64_t ullStartSector)
{
    m_Volumes.reserve(3);
    m_Volumes.push_back(new CNtfsVolumeAnalyze(pDevice, ullStartSector));
    m_Volumes.push_back(new CFatVolumeAnalyze(pDevice, ullStartSector));
    m_Volumes.push_back(new CExt2Volume(pDevice, ullStartSector));
}

CVolumeAnalyzeList::~CVolumeAnalyzeList()
{
    for (IVolume* pVolume : m_Volumes)
        delete pVolume;
    m_Volumes.clear();
}

IVolume* CVolumeAnalyzeList::GetVolume()
{
    IVolume* pLast = nullptr;
    for (IVolume* pVolume : m_Volumes) {
        // pLast follows the loop, so when nothing matched, the EXT2 recogniser, tried last, is
        // returned.
        pLast = pVolume;
        if (pVolume->GetFileSystemType() != FILE_SYSTEM_UNKNOWN)
            return pVolume;
    }
    return pLast;
}
