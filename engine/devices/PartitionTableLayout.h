// Byte layout of the partition tables the engine reads, every offset named once: the master boot
// record and every extended boot record (mbr), the GPT header and its entries (gpt). Disk buffers are
// never cast to structs: fields are read at these offsets with rvd::LoadLE16/32/64 after the caller
// has checked that the buffer holds them. It lies with the devices because the disk probe reads the
// tables before the volumes' own reader (volumes/MbrSector, GptPartitionType, PartitionTableAnalyze).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mbr {

// Four 16-byte slots from byte 446 of the 512-byte sector, closed by 0x55 0xAA at 510.
constexpr size_t kTableOffset = 446;
constexpr size_t kEntryBytes = 16;
constexpr size_t kEntryCount = 4;
constexpr size_t kSignature = 510;          // 0x55, then 0xAA at 511
constexpr uint16_t kSignatureWord = 0xAA55; // the two read as one little-endian word

// A slot, at offsets from its own start. The CHS fields between are not read.
constexpr size_t kBootIndicator = 0; // 0x80 active, 0x00 not
constexpr size_t kType = 4;
constexpr size_t kFirstSector = 8;  // u32, relative to the disk (MBR) or to the record or chain base (EBR)
constexpr size_t kSectorCount = 12; // u32

// Slot types the engine treats apart.
constexpr uint8_t kTypeExtendedChs = 0x05;
constexpr uint8_t kTypeExtendedLba = 0x0F;
constexpr uint8_t kTypeExtendedLinux = 0x85; // written by Linux tools; its chain is laid out as the others
constexpr uint8_t kTypeDynamic = 0x42;       // a disk under the dynamic-disk manager
constexpr uint8_t kTypeGptProtective = 0xEE;

// Offset of slot i's field in the sector.
constexpr size_t EntryField(size_t i, size_t nField)
{
    return kTableOffset + i * kEntryBytes + nField;
}

} // namespace mbr

namespace gpt {

// The header, in the disk's second sector and (the backup) in its last.
namespace header {
constexpr size_t kSignature = 0; // "EFI PART"
constexpr size_t kSignatureBytes = 8;
constexpr size_t kHeaderBytes = 12;    // u32: bytes of the header its checksum covers
constexpr size_t kHeaderCrc = 16;      // u32, computed with this field zero
constexpr size_t kMyLba = 24;          // u64: the sector the header lies in
constexpr size_t kArrayLba = 72;       // u64: first sector of its entry array
constexpr size_t kEntryCount = 80;     // u32
constexpr size_t kEntryBytes = 84;     // u32
constexpr size_t kArrayCrc = 88;       // u32
constexpr size_t kMinHeaderBytes = 92; // the fields above
} // namespace header

// One entry of the array (128 bytes in every tool's array; the header may say more).
namespace entry {
constexpr size_t kTypeGuid = 0; // 16 bytes: u32, u16, u16 little-endian, then 8 bytes
constexpr size_t kTypeGuidData2 = 4;
constexpr size_t kTypeGuidData3 = 6;
constexpr size_t kTypeGuidData4 = 8;
constexpr size_t kTypeGuidData4Bytes = 8;
constexpr size_t kUniqueGuid = 16; // 16 bytes
constexpr size_t kFirstLba = 32;   // u64
constexpr size_t kLastLba = 40;    // u64, inclusive
constexpr size_t kAttributes = 48; // u64
constexpr size_t kName = 56;       // 36 UTF-16LE units
constexpr size_t kNameUnits = 36;
constexpr size_t kBytes = 128;
} // namespace entry

} // namespace gpt

// The dynamic-disk manager's (LDM) structures, all big-endian.
namespace ldm {

// The private header ("PRIVHEAD") that names the disk and where its database lies.
namespace privhead {
constexpr size_t kDiskId = 48; // GUID text, NUL-padded
constexpr size_t kDiskIdBytes = 64;
constexpr size_t kGroupName = 240; // the disk group's name, NUL-padded
constexpr size_t kGroupNameBytes = 32;
constexpr size_t kLogicalDiskStart = 283; // u64, sectors
constexpr size_t kDatabaseStart = 299;    // u64, sectors
} // namespace privhead

// A database block ("VBLK"), and in a record's first block the record head.
namespace vblk {
constexpr size_t kGroup = 8;         // u32
constexpr size_t kRecordNumber = 12; // u16
constexpr size_t kBlockCount = 14;   // u16
constexpr size_t kFlags = 18;        // u8
constexpr size_t kType = 19;         // u8
constexpr size_t kDataLength = 20;   // u32

// Flags that announce a record's optional last fields.
constexpr uint8_t kVolumeFlagHint = 0x02;
constexpr uint8_t kComponentFlagStripe = 0x10;
constexpr uint8_t kPartitionFlagIndex = 0x08;
constexpr uint8_t kPartitionFlagIndexAlt = 0x48;
} // namespace vblk

} // namespace ldm
