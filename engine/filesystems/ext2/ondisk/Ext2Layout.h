// Byte layout of the EXT2/EXT3 structures this reader looks at, and the little-endian getters
// every field goes through. Disk buffers are never cast to structs: fields are read at these
// offsets after the caller has checked that the buffer holds them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ByteOrder.h"

namespace ext2 {

// Superblock: 1024 bytes, 1024 bytes after the start of the file system (two sectors), or at the
// start of block g x blocks-per-group + first-data-block for the backup copy of group g.
constexpr size_t kSuperBlockBytes = 1024;
constexpr uint32_t kSuperBlockSectors = 2;
constexpr size_t kSbInodesCount = 0;
constexpr size_t kSbBlocksCount = 4;
constexpr size_t kSbFreeBlocksCount = 12;
constexpr size_t kSbFirstDataBlock = 20;
constexpr size_t kSbLogBlockSize = 24;
constexpr size_t kSbBlocksPerGroup = 32;
constexpr size_t kSbInodesPerGroup = 40;
constexpr size_t kSbMountTime = 44;
constexpr size_t kSbWriteTime = 48;
constexpr size_t kSbMagic = 56;
constexpr size_t kSbLastCheck = 64;
constexpr size_t kSbRevLevel = 76;
constexpr size_t kSbFirstInode = 84;
constexpr size_t kSbInodeSize = 88;
constexpr size_t kSbBlockGroupNr = 90;
constexpr size_t kSbUuid = 104;
constexpr size_t kSbVolumeName = 120;
constexpr size_t kSbJournalInode = 224;
constexpr size_t kSbFeatureCompat = 92;
constexpr size_t kSbFeatureIncompat = 96;
constexpr size_t kSbFeatureRoCompat = 100;
constexpr size_t kSbDescriptorSize = 254;
constexpr size_t kSbFirstMetaGroup = 260;
constexpr size_t kSbBlocksCountHigh = 336;
constexpr size_t kSbBackupGroups = 588;       // u32: the first of the two groups with copies (sparse_super2)
constexpr size_t kSbBackupGroupsSecond = 592; // u32: the second
// Features that change where things lie: 64-bit block numbers (and descriptors of the size
// the superblock gives), groups whose bitmaps and inode tables are packed together (flexible
// groups, so that a group's tables may lie in another group); checksummed descriptors, which
// mark the inode tables never initialised.
constexpr uint32_t kIncompat64Bit = 0x80;
constexpr uint32_t kIncompatFlexGroups = 0x200;
// Meta groups: past the first "first meta group" blocks of descriptors, which follow the
// superblock as usual, each block of descriptors lies in the first block group of the groups it
// describes (after that group's superblock copy, when it has one), with copies in the second
// and the last group of those.
constexpr uint32_t kIncompatMetaGroups = 0x10;
// Which groups keep a superblock copy: all of them without sparse superblocks; with them groups
// 0, 1 and the powers of 3, 5 and 7; with the second kind only group 0 and the two groups the
// superblock names.
constexpr uint32_t kRoCompatSparseSuper = 0x1;
constexpr uint32_t kCompatSparseSuper2 = 0x200;
constexpr uint32_t kRoCompatGroupChecksum = 0x10;
// Bigalloc: the bitmaps and the group counts are in clusters of several blocks. Not read.
constexpr uint32_t kRoCompatBigAlloc = 0x200;
// Files kept in extent trees (EXT4).
constexpr uint32_t kIncompatExtents = 0x40;
constexpr uint32_t kRoCompatMetadataChecksum = 0x400;
constexpr size_t kUuidBytes = 16;
constexpr size_t kVolumeNameBytes = 16;

constexpr uint16_t kMagic = 0xEF53;
// Revision 0 ("good old") file systems have no inode-size or first-inode fields: their inodes are
// 128 bytes and the first inode not reserved by the system is 11.
constexpr uint32_t kGoodOldRevision = 0;
constexpr uint16_t kGoodOldInodeSize = 128;
constexpr uint32_t kGoodOldFirstInode = 11;

// Group descriptor: 32 bytes, or with 64-bit block numbers the size the superblock gives, whose
// first 32 bytes are laid out as the 32-byte descriptor's; from 64 bytes on the upper halves of
// the block numbers follow.
constexpr size_t kGroupDescBytes = 32;
constexpr size_t kGroupDesc64Bytes = 64;
constexpr size_t kGdBlockBitmap = 0;
constexpr size_t kGdInodeBitmap = 4;
constexpr size_t kGdInodeTable = 8;
constexpr size_t kGdBlockBitmapHigh = 32;
constexpr size_t kGdInodeBitmapHigh = 36;
constexpr size_t kGdInodeTableHigh = 40;
constexpr size_t kGdFreeInodes = 14;
constexpr size_t kGdFlags = 18;
constexpr uint16_t kGdInodeTableUninit = 0x1;
constexpr uint16_t kGdBlockBitmapUninit = 0x2;

// Inode: the first 128 bytes of each record, whatever the record size; larger records only add
// fields after these.
constexpr size_t kInodeBytes = 128;
constexpr size_t kInMode = 0;
constexpr size_t kInSize = 4;
constexpr size_t kInAccessTime = 8;
constexpr size_t kInChangeTime = 12;
constexpr size_t kInModificationTime = 16;
constexpr size_t kInDeletionTime = 20;
constexpr size_t kInSectors = 28;
constexpr size_t kInFlags = 32;
constexpr size_t kInBlocks = 40;
// Inode flag: the 60 bytes of block pointers hold the root of an extent tree instead.
constexpr uint32_t kFlagExtents = 0x80000;
// Inode flag: the file's bytes themselves are kept where the block pointers are (and in an
// extended attribute); there is no block to read.
constexpr uint32_t kFlagInlineData = 0x10000000;
// Inode flag: the inode holds the value of a large extended attribute of another inode (ext4's
// ea_inode feature), not a file of its own.
constexpr uint32_t kFlagEaInode = 0x200000;
// Extended attributes kept in a record larger than 128 bytes: after the first 128 bytes, the
// length (u16) of the extra fields; after them, 4-byte aligned, a magic (u32) and the entries,
// ended by four zero bytes; the values lie after that end, up to the record's end, each at its
// entry's value offset counted from the first entry.
constexpr size_t kInExtraSize = 128;
constexpr uint32_t kXattrMagic = 0xEA020000;
constexpr size_t kXattrMagicBytes = 4;
constexpr size_t kXattrEndBytes = 4;
// Attribute entry: 16 header bytes, then the name (not terminated), padded to 4 bytes.
constexpr size_t kXeNameLength = 0;  // u8
constexpr size_t kXeNameIndex = 1;   // u8: the name's prefix ("system." is 7)
constexpr size_t kXeValueOffset = 2; // u16
constexpr size_t kXeValueInode = 4;  // u32: the value is kept in an inode of its own (ea_inode)
constexpr size_t kXeValueSize = 8;   // u32
constexpr size_t kXeHeaderBytes = 16;
constexpr uint8_t kXattrIndexSystem = 7;
// Extent tree nodes: a 12-byte header (magic, entries, capacity, depth), then 12-byte entries;
// a leaf entry maps a stretch of logical blocks (first block, length, start high 16 and low 32
// bits; a length above 32768 marks a stretch allocated but never written, which reads as zeros),
// an index entry leads to the node of the blocks from its first block on.
constexpr uint16_t kExtentMagic = 0xF30A;
constexpr size_t kExtentHeaderBytes = 12;
constexpr size_t kExtentEntryBytes = 12;
constexpr size_t kInodeExtentRootBytes = 60;
constexpr uint16_t kExtentUnwrittenLength = 32768;
constexpr uint16_t kExtentMaxDepth = 5;
// Extent header.
constexpr size_t kEhMagic = 0;   // u16
constexpr size_t kEhEntries = 2; // u16
constexpr size_t kEhMax = 4;     // u16
constexpr size_t kEhDepth = 6;   // u16: 0 in a leaf
// Leaf entry (ext4_extent).
constexpr size_t kEeFirstBlock = 0; // u32: first logical block
constexpr size_t kEeLength = 4;     // u16
constexpr size_t kEeStartHigh = 6;  // u16
constexpr size_t kEeStartLow = 8;   // u32
// Index entry (ext4_extent_idx).
constexpr size_t kEiFirstBlock = 0; // u32: first logical block of the child's reach
constexpr size_t kEiChildLow = 4;   // u32
constexpr size_t kEiChildHigh = 8;  // u16
// Upper 32 bits of a regular file's size from revision 1 on (revision 0 keeps a directory ACL
// block there and has no files of 4 GiB or more).
constexpr size_t kInSizeHigh = 108;
constexpr uint32_t kBlockPointers = 15;
constexpr uint32_t kDirectBlocks = 12;
constexpr uint32_t kSingleIndirect = 12;
constexpr uint32_t kDoubleIndirect = 13;
constexpr uint32_t kTripleIndirect = 14;
constexpr uint16_t kModeTypeMask = 0xF000;
constexpr uint16_t kModeDirectory = 0x4000;
constexpr uint16_t kModeRegular = 0x8000;
constexpr uint16_t kModeSymlink = 0xA000;
// A symbolic link whose target is shorter than this is kept in the block pointers themselves.
constexpr uint32_t kFastSymlinkBytes = 60;

constexpr uint32_t kRootInode = 2;

// Directory entry: 8 header bytes, then the name (not terminated). No entry crosses a block.
constexpr size_t kDeInode = 0;
constexpr size_t kDeRecordLength = 4;
constexpr size_t kDeNameLength = 6;
constexpr size_t kDeFileType = 7;
constexpr size_t kDeName = 8;
constexpr size_t kDeHeaderBytes = 8;
// A folder's first block opens with "." in a record of 12 bytes (8 header bytes, the name padded
// to four), then "..".
constexpr size_t kDotRecordLength = 12;
constexpr size_t kMaxNameBytes = 255;
constexpr uint8_t kDeTypeMask = 0x07;
constexpr uint8_t kDeTypeDirectory = 2;

} // namespace ext2
