// Names a file system whose boot sector or superblock says what it is although no reader of this
// engine reads it: exFAT, FAT with sectors or clusters the FAT reader does not take, EXT with
// bigalloc, with blocks over 4 KiB or with block numbers past 32 bits. A scan that lists nothing
// of such a volume says why, instead of "nothing was found".
#pragma once

#include <cstdint>
#include <string>

class IStorageDevice;

// "exFAT", "FAT32 with 8192-byte sectors", "EXT4 with bigalloc", "EXT2 with 8 KiB blocks", ...
// for the file system starting at ullStartSector of the device; empty when the sectors there hold
// none of these (nothing, or a file system the readers take), or cannot be read.
std::string NameUnreadFileSystem(IStorageDevice* pDevice, uint64_t ullStartSector);

// The same test on the first 2048 bytes of a volume (boot sector and EXT superblock).
std::string NameUnreadFileSystemIn(const uint8_t* pData, size_t nSize);

// The label (UTF-8) of the exFAT volume starting at ullStartSector of the device, from the label
// entry among the first sectors of its root directory; empty when it has none or it cannot be read.
std::string ReadExFatLabel(IStorageDevice* pDevice, uint64_t ullStartSector);
// The label entry's text among the directory entries in pData; empty when none is there.
std::string ExFatLabelIn(const uint8_t* pData, size_t nSize);
