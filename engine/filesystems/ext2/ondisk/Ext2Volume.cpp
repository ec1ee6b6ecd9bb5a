/*
 * Opens the file system and keeps its label, size in sectors and kind; if any std::exception
 * escapes the opening, all three go back to unknown, 0 and empty.
 */
#include "Ext2Volume.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "Ext2FileSystem.h"
#include "FaultGuard.h"
#include "IStorageDevice.h"

CExt2Volume::CExt2Volume(IStorageDevice* pDevice, uint64_t ullStartSector, bool bBackups)
    : m_nFileSystemType(FILE_SYSTEM_UNKNOWN), m_ullTotalSectors(0)
{
    memset(m_szVolumeLabel, 0, sizeof(m_szVolumeLabel));
    try {
        rvd::RunGuarded([&] {
            // The sector passed is the superblock's, 1024 bytes past the partition start.
            CExt2FileSystem fs(pDevice, ullStartSector + ext2::kSuperBlockSectors, bBackups);
            char szName[ext2::kVolumeNameBytes + 1];
            fs.GetVolumeName(szName);
            memcpy(m_szVolumeLabel, szName, sizeof(szName));
            // For example, 1000 blocks of 4096 bytes give 8000 sectors.
            m_ullTotalSectors = fs.GetSizeInBytes() / STORAGE_UNIT_BYTES;
            m_nFileSystemType = fs.GetFileSystemKind();
        });
    } catch (const std::exception&) {
        m_nFileSystemType = FILE_SYSTEM_UNKNOWN;
        m_ullTotalSectors = 0;
        memset(m_szVolumeLabel, 0, sizeof(m_szVolumeLabel));
    }
}

CExt2Volume::~CExt2Volume()
{
}

void CExt2Volume::GetVolumeLabel(char* pszOut, uint32_t nLength)
{
    if (!pszOut || nLength < 1)
        return;
    memcpy(pszOut, m_szVolumeLabel, std::min<uint32_t>(nLength, VOLUME_LABEL_BYTES));
    // With nLength 8, only 7 label bytes are kept.
    pszOut[nLength - 1] = 0;
}
