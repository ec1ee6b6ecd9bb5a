// What the last scan could not read: the volumes whose boot sector or superblock names a file
// system no reader of the engine takes (UnreadVolumeProbe), each as one line that says where it
// lies, what it is and what can still help. The scan driver writes it when a scan ends; the log,
// the progress record's last detail line, the program's message and the benchmark read it.
#pragma once

#include <cstdint>
#include <string>

void ClearUnreadVolumeNote();
// Adds the line of the volume at ullStartSector (a sector of disk nDisk; nDisk < 0 for a volume
// without a disk, whose sectors are its own) holding strKind; a start already noted is not added
// twice.
void AddUnreadVolume(int nDisk, uint64_t ullStartSector, const std::string& strKind);
// Every line noted since the last clear, each ended by '\n'; empty when none.
std::string GetUnreadVolumeNote();

std::string FormatUnreadVolumeLine(int nDisk, uint64_t ullStartSector, const std::string& strKind);
