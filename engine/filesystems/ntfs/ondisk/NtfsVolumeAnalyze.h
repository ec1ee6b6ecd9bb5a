// Recogniser of an NTFS volume at a start sector: size and geometry from the boot sector, the
// label from the $VOLUME_NAME of the $Volume record.
#pragma once

#include <cstdint>

#include "IStorageDevice.h"
#include "IVolume.h"

class CNtfsVolumeAnalyze : public CRecognisedVolume {
public:
    // Reads the boot sector at ullStartSector and, for an NTFS volume, its $Volume record; the
    // device is not kept. A failed read or a sector that is no NTFS boot sector leaves type 7.
    CNtfsVolumeAnalyze(IStorageDevice* pDevice, uint64_t ullStartSector);
    ~CNtfsVolumeAnalyze() override {}
};
