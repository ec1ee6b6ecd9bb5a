// What the last scan has to tell when it ends, beside its results: the volumes whose file system
// no reader takes (UnreadVolumeProbe), the disks' sectors that could not be read, and the
// candidates the partition limit left out. One store for every such note: the scan driver adds
// lines while the scan ends, and the log, the program's message (IDelvar::GetScanNote) and the
// benchmark read them, each kind (SCAN_NOTE_*, IDelvar.h) on its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

void ClearScanNotes();
// Adds strLine to the notes of nKind; a line under a key already noted for that kind (a
// volume's start, a device's name) is not added twice.
void AddScanNote(int32_t nKind, const std::string& strKey, const std::string& strLine);
// Every line of nKind noted since the last clear, each ended by '\n'; empty when none.
std::string GetScanNote(int32_t nKind);

// A volume at ullStartSector (a sector of disk nDisk; nDisk < 0 for a volume without a disk,
// whose sectors are its own) holding strKind, which no reader takes: where it lies (the disk's
// number and the image file or device that disk is), its label when it has one, and what can
// still help; with bCarvedAlready (the scan was a whole-disk scan with raw search) what that scan
// found of it, not the advice to run it.
std::string FormatUnreadVolumeLine(int nDisk, uint64_t ullStartSector, const std::string& strKind,
                                   const std::string& strLabel = std::string(), bool bCarvedAlready = false);
// The sectors of device strDevice ("Disk 0 (maker model)", "Drive A") that stayed unreadable,
// and the folders (paths in the results) whose entries lay there.
// The folders (paths in the results) of device strDevice whose entries could not all be read
// because the file system's own tables point where nothing of theirs can lie.
std::string FormatUnreadStructureLine(const std::string& strDevice, const std::vector<std::string>& vecFolders);
std::string FormatUnreadSectorLine(const std::string& strDevice, uint64_t ullStretches, uint64_t ullSectors,
                                   const std::vector<std::string>& vecFolders = {});
