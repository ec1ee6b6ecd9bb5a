// What a volume recogniser found at one start sector of a device: the file system's kind, its
// own idea of its size, its label and its geometry. The analysis runs in the recogniser's
// constructor; the object keeps no device pointer, so its answers outlive the device.
#pragma once

#include <cstdint>
#include <cstring>

#include "DiskInfo.h"
#include "EngineMemory.h"

// Bytes of the label buffer every recogniser keeps (NUL-terminated inside it).
const uint32_t VOLUME_LABEL_BYTES = 100;

class IVolume : public CEngineObject {
public:
    virtual ~IVolume() {}
    // FILE_SYSTEM_KIND (DiskInfo.h): 0 FAT12 .. 5 EXT3, 7 nothing recognised.
    virtual int GetFileSystemType() = 0;
    // Size of the file system in 512-byte sectors, as the file system records it.
    virtual uint64_t GetTotalSectors() = 0;
    // Copies min(nLength, 100) bytes of the label buffer into pszOut.
    virtual void GetVolumeLabel(char* pszOut, uint32_t nLength) = 0;
    virtual int GetBytesPerSector() = 0;
    virtual int GetSectorsPerCluster() = 0;
    virtual int GetSectorsPerTrack() = 0;
};

// What a recogniser fills in: nothing recognised, no label, 512-byte sectors, 8 per cluster,
// until its constructor finds the volume.
class CRecognisedVolume : public IVolume {
public:
    CRecognisedVolume() { memset(m_szVolumeLabel, 0, sizeof(m_szVolumeLabel)); }

    int GetFileSystemType() override { return m_nFileSystemType; }
    uint64_t GetTotalSectors() override { return m_nTotalSectors; }
    void GetVolumeLabel(char* pszOut, uint32_t nLength) override
    {
        if (pszOut == nullptr)
            return;
        memcpy(pszOut, m_szVolumeLabel, nLength < sizeof(m_szVolumeLabel) ? nLength : sizeof(m_szVolumeLabel));
    }
    int GetBytesPerSector() override { return m_nBytesPerSector; }
    int GetSectorsPerCluster() override { return m_nSectorsPerCluster; }
    int GetSectorsPerTrack() override { return m_nSectorsPerTrack; }

protected:
    int m_nFileSystemType = FILE_SYSTEM_UNKNOWN;
    char m_szVolumeLabel[VOLUME_LABEL_BYTES];
    uint64_t m_nTotalSectors = 0;
    int m_nBytesPerSector = 512;
    int m_nSectorsPerCluster = 8;
    int m_nSectorsPerTrack = 0;
};
