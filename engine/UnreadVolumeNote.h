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
void AddUnreadVolume(int nDisk, uint64_t ullStartSector, const std::string& strKind,
                     const std::string& strLabel = std::string(), bool bCarvedAlready = false);
// Every line noted since the last clear, each ended by '\n'; empty when none.
std::string GetUnreadVolumeNote();

// The line: where the volume lies (its disk's number and the image file or device that disk is),
// its label when it has one, what it holds, and what can still help; with bCarvedAlready (the scan
// was a whole-disk scan with raw search) what that scan found of it, not the advice to run it.
std::string FormatUnreadVolumeLine(int nDisk, uint64_t ullStartSector, const std::string& strKind,
                                   const std::string& strLabel = std::string(), bool bCarvedAlready = false);
