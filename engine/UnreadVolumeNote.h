// What the last scan could not read: the volumes whose boot sector or superblock names a file
// system no reader of the engine takes (UnreadVolumeProbe), each as one line that says where it
// lies, what it is and what can still help. The scan driver writes it when a scan ends; the log,
// the progress record's last detail line, the program's message and the benchmark read it.
#pragma once

#include <cstdint>
#include <string>

void ClearUnreadVolumeNote();
// Adds the line of the volume at u64StartSector (a sector of the disk, or of the scanned
// partition) holding strKind; a start already noted is not added twice.
void AddUnreadVolume(uint64_t u64StartSector, const std::string& strKind);
// Every line noted since the last clear, each ended by '\n'; empty when none.
std::string GetUnreadVolumeNote();

std::string FormatUnreadVolumeLine(uint64_t u64StartSector, const std::string& strKind);
