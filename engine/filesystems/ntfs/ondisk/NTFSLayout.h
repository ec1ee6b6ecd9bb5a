// Byte layout of the NTFS structures this reader looks at, every offset named once. Disk buffers
// are never cast to structs: fields are read at these offsets with rvd::LoadLE16/32/48/64 after
// the caller has checked that the buffer holds them. Each structure's names sit in a namespace
// of their own, opened by the one reader of that structure (using namespace ntfs::record in the FILE record reader).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ntfs {

// Records of the MFT the reader finds by number.
constexpr uint64_t kVolumeRecordNumber = 3;   // $Volume: the label
constexpr uint64_t kRootFolderNumber = 5;     // the root folder; below it every number is a system file
constexpr uint64_t kBitmapRecordNumber = 6;   // $Bitmap
constexpr uint64_t kLastReservedRecord = 24;  // records up to here are reserved for the system

// Boot sector (the first 512 bytes of the volume). The FAT fields of the BIOS parameter block
// (reserved sectors to 32-bit total sectors) are all zero on NTFS.
namespace boot {
constexpr size_t kOemId = 3;  // "NTFS    "
constexpr size_t kOemIdBytes = 8;
constexpr size_t kBytesPerSector = 11;
constexpr size_t kSectorsPerCluster = 13;  // a power of two, or 256 - shift above 128
constexpr size_t kReservedSectors = 14;
constexpr size_t kFATCount = 16;
constexpr size_t kRootEntries = 17;
constexpr size_t kTotalSectors16 = 19;
constexpr size_t kSectorsPerFAT = 22;
constexpr size_t kSectorsPerTrack = 24;
constexpr size_t kTotalSectors32 = 32;
constexpr size_t kTotalSectors = 40;         // u64
constexpr size_t kMFTCluster = 48;           // u64
constexpr size_t kMFTMirrCluster = 56;       // u64
constexpr size_t kFileRecordSizeCode = 64;   // signed byte: clusters, or 2^-n bytes when negative
constexpr size_t kSerialNumber = 72;         // u64
constexpr size_t kSignature = 510;           // 0x55 0xAA
} // namespace boot

// FILE record header, its attribute headers and the $FILE_NAME value.
namespace record {
constexpr size_t kUpdateSequenceOffset = 4;
constexpr size_t kUpdateSequenceCount = 6;
constexpr size_t kLogSequence = 8;
constexpr size_t kFirstAttribute = 20;
constexpr size_t kFlags = 22;
constexpr size_t kBytesInUse = 24;
constexpr size_t kBytesAllocated = 28;
constexpr size_t kBaseRecord = 32;
constexpr size_t kNumberGuard = 42;  // zero where the record keeps its own number at 44
constexpr size_t kOwnNumber = 44;

constexpr size_t kMaxUpdateSequenceCount = 16;
constexpr size_t kMinUpdateSequenceOffset = 42;
constexpr size_t kMaxUpdateSequenceOffset = 256;

// An attribute's type and length come first; a walk reads both before looking further.
constexpr size_t kAttributeTypeAndLength = 8;
constexpr size_t kMinAttributeRoom = 16;
constexpr size_t kResidentHeaderBytes = 24;
constexpr size_t kNonResidentHeaderBytes = 64;

// $FILE_NAME: the name starts at attribute offset 90 (value offset 24 + 66).
constexpr size_t kFileNameNameLength = 88;
constexpr size_t kFileNameNamespace = 89;
constexpr size_t kFileNameName = 90;
} // namespace record

// INDX blocks, their index entries with $FILE_NAME keys, the $INDEX_ROOT value and RCRD pages.
namespace indx {
constexpr size_t kUpdateSequenceOffset = 4;
constexpr size_t kUpdateSequenceCount = 6;
constexpr size_t kBlockVcn = 16;
constexpr size_t kIndexHeader = 24;
constexpr size_t kFirstEntry = 24;
constexpr size_t kBytesInUse = 28;
constexpr size_t kBytesAllocated = 32;
constexpr size_t kIndexBlockHeaderBytes = 40;

constexpr size_t kMaxUpdateSequenceCount = 16;
constexpr size_t kMinUpdateSequenceOffset = 40;
constexpr size_t kMaxUpdateSequenceOffset = 256;

// Index entry: the fixed header, then the key.
constexpr size_t kEntryLength = 8;
constexpr size_t kEntryFlags = 12;
constexpr size_t kEntryHeaderBytes = 16;
// $FILE_NAME key fields read here.
constexpr size_t kKeyAllocatedSize = 40;
constexpr size_t kKeyRealSize = 48;
constexpr size_t kKeyNameLength = 64;
// Bytes of a key the entry check reads (up to the real size).
constexpr size_t kKeySizeFieldsBytes = 56;

// $INDEX_ROOT value: 16 bytes of root fields, then an index header (first entry, bytes in use).
constexpr size_t kRootIndexHeader = 16;
constexpr size_t kRootHeaderBytes = 32;

// RCRD page.
constexpr size_t kRcrdUpdateSequenceOffset = 40;
constexpr uint16_t kRcrdUpdateSequenceCount = 9;
} // namespace indx

// $ATTRIBUTE_LIST entries.
namespace attrlist {
constexpr size_t kListEntryType = 0;
constexpr size_t kListEntryLength = 4;
constexpr size_t kListEntryReference = 16;
} // namespace attrlist

// $AttrDef: one entry per attribute type.
constexpr size_t kAttrDefEntryBytes = 160;

} // namespace ntfs
