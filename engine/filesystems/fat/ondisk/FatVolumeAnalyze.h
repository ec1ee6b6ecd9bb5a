// Recogniser of a FAT12/16/32 volume at a start sector: type, size, geometry and the label of
// the root directory's volume-label entry.
#pragma once

#include <cstdint>

#include "IStorageDevice.h"
#include "IVolume.h"

class CFatVolumeAnalyze : public CRecognisedVolume {
public:
    // Reads the boot sector (and, for a FAT volume, its root directory) at ullStartSector; the
    // device is not kept. A failed read or a sector that is no FAT boot sector leaves type 7.
    CFatVolumeAnalyze(IStorageDevice* pDevice, uint64_t ullStartSector);
    ~CFatVolumeAnalyze() override {}
};
