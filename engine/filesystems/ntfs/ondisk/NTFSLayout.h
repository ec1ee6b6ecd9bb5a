// Byte layout of the NTFS structures this reader looks at, every offset named once. Disk buffers
// are never cast to structs: fields are read at these offsets with rvd::LoadLE16/32/48/64 after
// the caller has checked that the buffer holds them. Each structure's names sit in a namespace
// of their own, opened by the one reader of that structure (using namespace ntfs::record in the FILE record reader).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ntfs {

// Records of the MFT the reader finds by number.
constexpr uint64_t kVolumeRecordNumber = 3;  // $Volume: the label
constexpr uint64_t kRootFolderNumber = 5;    // the root folder; below it every number is a system file
constexpr uint64_t kBitmapRecordNumber = 6;  // $Bitmap
constexpr uint64_t kLastReservedRecord = 24; // records up to here are reserved for the system

// Boot sector (the first 512 bytes of the volume). The FAT fields of the BIOS parameter block
// (reserved sectors to 32-bit total sectors) are all zero on NTFS.
namespace boot {
constexpr size_t kOemId = 3; // "NTFS    "
constexpr size_t kOemIdBytes = 8;
constexpr size_t kBytesPerSector = 11;
constexpr size_t kSectorsPerCluster = 13; // a power of two, or 256 - shift above 128
constexpr size_t kReservedSectors = 14;
constexpr size_t kFATCount = 16;
constexpr size_t kRootEntries = 17;
constexpr size_t kTotalSectors16 = 19;
constexpr size_t kSectorsPerFAT = 22;
constexpr size_t kSectorsPerTrack = 24;
constexpr size_t kTotalSectors32 = 32;
constexpr size_t kTotalSectors = 40;        // u64
constexpr size_t kMFTCluster = 48;          // u64
constexpr size_t kMFTMirrCluster = 56;      // u64
constexpr size_t kFileRecordSizeCode = 64;  // signed byte: clusters, or 2^-n bytes when negative
constexpr size_t kSerialNumber = 72;        // u64
constexpr size_t kSignature = 510;          // 0x55 0xAA
constexpr uint16_t kSignatureWord = 0xAA55; // the two read as one little-endian word
} // namespace boot

// FILE record header, its attribute headers and the $FILE_NAME value.
namespace record {
constexpr size_t kUpdateSequenceOffset = 4;
constexpr size_t kUpdateSequenceCount = 6;
constexpr size_t kLogSequence = 8;
constexpr size_t kSequenceNumber = 16; // u16, counted up by a delete or a reuse of the record
constexpr size_t kFirstAttribute = 20;
constexpr size_t kFlags = 22;
constexpr size_t kBytesInUse = 24;
constexpr size_t kBytesAllocated = 28;
constexpr size_t kBaseRecord = 32;
constexpr size_t kNumberGuard = 42; // zero where the record keeps its own number at 44
constexpr size_t kOwnNumber = 44;

constexpr size_t kMaxUpdateSequenceCount = 16;
constexpr size_t kMinUpdateSequenceOffset = 42;
constexpr size_t kMaxUpdateSequenceOffset = 256;

// An attribute's type and length come first; a walk reads both before looking further.
constexpr size_t kAttributeTypeAndLength = 8;
constexpr size_t kMinAttributeRoom = 16;
constexpr size_t kResidentHeaderBytes = 24;
constexpr size_t kNonResidentHeaderBytes = 64;

// Attribute header, common part.
constexpr size_t kAttrType = 0;
constexpr size_t kAttrLength = 4;
constexpr size_t kAttrNonResident = 8; // byte: 0 resident
constexpr size_t kAttrNameLength = 9;  // byte: UTF-16 units of the attribute's name
constexpr size_t kAttrFlags = 12;      // u16: compressed, encrypted, sparse
// Resident attribute: where its value lies.
constexpr size_t kResidentValueLength = 16; // u32
constexpr size_t kResidentValueOffset = 20; // u16
// Non-resident attribute.
constexpr size_t kFirstVcn = 16;           // u64
constexpr size_t kLastVcn = 24;            // u64
constexpr size_t kMappingPairsOffset = 32; // u16
constexpr size_t kCompressionUnit = 34;    // u16
constexpr size_t kAllocatedSize = 40;      // u64
constexpr size_t kRealSize = 48;           // u64
constexpr size_t kInitializedSize = 56;    // u64

// $FILE_NAME, at attribute offsets (a resident value that starts at offset 24).
constexpr size_t kFileNameParent = 24; // 48-bit record number
constexpr size_t kFileNameParentBytes = 6;
constexpr size_t kFileNameCreationTime = 32;     // u64
constexpr size_t kFileNameModificationTime = 40; // u64
constexpr size_t kFileNameAccessTime = 56;       // u64
constexpr size_t kFileNameRealSize = 72;         // u64
constexpr size_t kFileNameFlags = 80;            // u32
// The name starts at attribute offset 90 (value offset 24 + 66).
constexpr size_t kFileNameNameLength = 88;
constexpr size_t kFileNameNamespace = 89;
constexpr size_t kFileNameName = 90;

// $STANDARD_INFORMATION, at attribute offsets (a resident value that starts at offset 24).
constexpr size_t kStandardCreationTime = 24;     // u64
constexpr size_t kStandardModificationTime = 32; // u64
constexpr size_t kStandardAccessTime = 48;       // u64
constexpr size_t kStandardFileAttributes = 56;   // u32
// Bytes of the value the times check asks for after the value offset: the four times, the file
// attributes and the maximum-versions field.
constexpr size_t kStandardCheckedValueBytes = 40;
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

// Index header, at offsets from its own start (kIndexHeader in a block, kRootIndexHeader in a root).
constexpr size_t kHeaderFirstEntry = 0; // u32
constexpr size_t kHeaderBytesInUse = 4; // u32

// $INDEX_ROOT value: 16 bytes of root fields, then an index header (first entry, bytes in use).
constexpr size_t kRootIndexHeader = 16;
constexpr size_t kRootHeaderBytes = 32;

// RCRD page.
constexpr size_t kRcrdUpdateSequenceOffset = 40;
constexpr uint16_t kRcrdUpdateSequenceCount = 9;
} // namespace indx

// A $LogFile restart page ("RSTR") as Windows writes it: the update sequence array at 30 (the
// header's offset field says so, and the array's first word is the number every sector ends
// with), the restart area at 48, its client array 64 bytes into the area, and the first client's
// name 32 bytes into the client: UTF-16 "NTFS".
namespace restart {
constexpr size_t kSignature = 0;       // "RSTR"
constexpr size_t kUpdateSequence = 30; // u16
constexpr size_t kClientName = 144;    // 8 bytes: "N\0T\0F\0S\0"
constexpr size_t kClientNameBytes = 8;
constexpr size_t kCheckedBytes = kClientName + kClientNameBytes;
} // namespace restart

// $UpCase: sector k of the table maps the UTF-16 units 256k to 256k + 255, each to its upper-case
// form; the sector's first unit is almost always 256k itself, so its high byte names the sector.
namespace upcase {
constexpr size_t kSliceByte = 1;
} // namespace upcase

// $ATTRIBUTE_LIST entries.
namespace attrlist {
constexpr size_t kListEntryType = 0;
constexpr size_t kListEntryLength = 4;
constexpr size_t kListEntryReference = 16;
} // namespace attrlist

// $AttrDef: one entry per attribute type.
constexpr size_t kAttrDefEntryBytes = 160;
namespace attrdef {
constexpr size_t kName = 0;          // UTF-16, up to 64 units
constexpr size_t kType = 128;        // u32
constexpr size_t kFlags = 140;       // u32
constexpr size_t kMinimumSize = 144; // u64
constexpr size_t kMaximumSize = 152; // u64
} // namespace attrdef

} // namespace ntfs
