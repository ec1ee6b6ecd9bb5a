// Byte layout of the FAT structures this reader looks at, every offset named once. Disk buffers
// are never cast to structs: fields are read at these offsets with rvd::LoadLE16/32 after the
// caller has checked that the buffer holds them. Each structure's names sit in a namespace of
// their own, opened by the reader of that structure (using namespace fat::boot in FATDBR.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace fat {

// Boot sector (the first 512 bytes of the volume). Counts of sectors are in the volume's logical
// sectors (bytes per sector), which the boot-sector view scales to 512-byte units.
namespace boot {
constexpr size_t kBytesPerSector = 11;    // u16
constexpr size_t kSectorsPerCluster = 13; // a power of two up to 128
constexpr size_t kReservedSectors = 14;   // u16
constexpr size_t kFATCount = 16;
constexpr size_t kRootEntries = 17;         // u16; 0 on FAT32
constexpr size_t kTotalSectors16 = 19;      // u16; 0 when the count needs the u32 at 32
constexpr size_t kSectorsPerFAT16 = 22;     // u16; 0 on FAT32
constexpr size_t kSectorsPerTrack = 24;     // u16
constexpr size_t kTotalSectors32 = 32;      // u32
constexpr size_t kSectorsPerFAT32 = 36;     // u32, FAT32 only
constexpr size_t kRootCluster = 44;         // u32, FAT32 only
constexpr size_t kFSInfoSector = 48;        // u16, FAT32 only
constexpr size_t kTypeText16 = 54;          // "FAT12   ", "FAT16   "
constexpr size_t kTypeText32 = 82;          // "FAT32   "
constexpr size_t kSignature = 510;          // 0x55 0xAA
constexpr uint16_t kSignatureWord = 0xAA55; // the two read as one little-endian word
// FAT32 only: the logical sector, counted from the volume's start, that holds the copy of the boot
// sector (its place is recorded at 50, and every formatter puts it here).
constexpr uint32_t kBackupBootSector = 6;
} // namespace boot

// exFAT's boot sector, read only to name a volume no reader takes: its file-system name where FAT
// keeps the OEM name, and zeros over FAT's parameter block, so that no FAT driver takes the volume.
namespace exfat {
constexpr size_t kFileSystemName = 3; // "EXFAT   "
constexpr size_t kMustBeZero = 11;
constexpr size_t kMustBeZeroBytes = 53;
constexpr size_t kClusterHeapOffset = 88;       // u32, sectors from the volume's start
constexpr size_t kFirstClusterOfRoot = 96;      // u32, 2 or more
constexpr size_t kBytesPerSectorShift = 108;    // u8, 9 to 12
constexpr size_t kSectorsPerClusterShift = 109; // u8, at most 25 - kBytesPerSectorShift
constexpr uint32_t kFirstDataCluster = 2;
// A 32-byte entry of the root directory; the volume label's is of type 0x83, and type 0 ends
// the directory.
constexpr size_t kEntryBytes = 32;
constexpr size_t kEntryType = 0;
constexpr uint8_t kEntryTypeEnd = 0x00;
constexpr uint8_t kEntryTypeLabel = 0x83;
constexpr size_t kLabelCharCount = 1; // u8, at most 11
constexpr size_t kLabelText = 2;      // UTF-16LE, 11 characters
constexpr size_t kLabelMaxChars = 11;
} // namespace exfat

// FAT32's FSInfo sector (its number in the boot sector's kFSInfoSector): a free-cluster count
// between three signatures.
namespace fsinfo {
constexpr size_t kLeadSignature = 0;     // u32 "RRaA"
constexpr size_t kStructSignature = 484; // u32 "rrAa"
constexpr size_t kFreeClusters = 488;    // u32, 0xFFFFFFFF when the driver did not keep it
constexpr size_t kTrailSignature = 508;  // u32 0xAA550000

// The three signatures' values, each read as one little-endian u32.
constexpr uint32_t kLeadWord = 0x41615252;   // "RRaA"
constexpr uint32_t kStructWord = 0x61417272; // "rrAa"
constexpr uint32_t kTrailWord = 0xAA550000;
} // namespace fsinfo

// A 32-byte directory entry. The first byte of the name is 0x00 at the directory's end and
// 0xE5 in a deleted entry.
namespace dirent {
constexpr size_t kEntryBytes = 32;
constexpr size_t kBaseName = 0; // 8 bytes, space-padded
constexpr size_t kBaseNameBytes = 8;
constexpr size_t kExtension = 8; // 3 bytes, space-padded
constexpr size_t kExtensionBytes = 3;
constexpr size_t kAttributes = 11;
constexpr size_t kNameCase = 12; // 0x08 base in lower case, 0x10 extension in lower case
constexpr size_t kCreationTime = 14;
constexpr size_t kCreationDate = 16;
constexpr size_t kAccessDate = 18;
constexpr size_t kFirstClusterHigh = 20;
constexpr size_t kModificationTime = 22;
constexpr size_t kModificationDate = 24;
constexpr size_t kFirstClusterLow = 26;
constexpr size_t kFileSize = 28; // u32
// A long-name entry (attributes 0x0F): its order byte (0x40 on the last part, the part number
// in the low five bits), then 13 UTF-16 units at 1 (5), 14 (6) and 28 (2).
constexpr size_t kLongNameOrder = 0;
constexpr uint8_t kLongNamePartNumber = 0x1F; // in the order byte: part 1 lies just before the 8.3 entry
constexpr uint8_t kLongNameLastPart = 0x40;   // in the order byte: the name's last part, stored first
constexpr size_t kLongNameUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
constexpr size_t kLongNameChecksum = 13; // the checksum of the short name the long name belongs to
} // namespace dirent

// The first sector of a FAT: entry 0 holds the media byte (in its low byte, all bits above it
// set), entry 1 the end-of-chain mark.
namespace table {
constexpr size_t kMediaEntry = 0;
constexpr size_t kEndMarkEntry12 = 1; // u16 on FAT12: entry 0's top four bits, then entry 1's twelve
constexpr size_t kEndMarkEntry16 = 2; // u16 on FAT16
constexpr size_t kEndMarkEntry32 = 4; // u32 on FAT32
} // namespace table

} // namespace fat
