// An open EXT2/EXT3 file system on a storage device: its normalised superblock, a trusted copy of
// the group-descriptor table, block reads relative to the file system's start, and inode loading.
// Journals are never read; EXT3 is read exactly as EXT2.
//
// Every failure to open throws (CExt2ReadSectorError, CExt2BadSuperBlock,
// CExt2BadGroupDescriptor); callers catch std::exception at their boundary. The object only
// reads the device, never writes it, and does not own it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "EngineMemory.h"
#include "Ext2Exceptions.h"
#include "Ext2GroupDescTable.h"
#include "Ext2SuperBlock.h"
#include "IStorageDevice.h"

// Whole blocks read before they were asked for, as they lay on the device: block numbers in
// ascending order and their bytes, one block size each, in the same order.
struct EXT2_HELD_BLOCKS {
    // Only the blocks read are kept: a block whose read failed is never among them.
    std::vector<uint64_t, CEngineAllocator<uint64_t>> Numbers;
    // Their bytes, in the buffer of whoever read them.
    const uint8_t* pBytes = nullptr;
    // The bytes of block nBlock; null when it is not held.
    const uint8_t* Find(uint64_t nBlock, uint32_t nBlockSize) const;
    void Clear()
    {
        Numbers.clear();
        pBytes = nullptr;
    }
};

class CExt2FileSystem : public CEngineObject {
public:
    // Reads the superblock at ullSuperBlockSector (partition start + 2), then opens as below.
    // When that superblock is damaged, zeroed or unreadable and bBackups is set, a backup copy
    // where mke2fs puts them (FindBackupSuperBlock) serves in its place.
    CExt2FileSystem(IStorageDevice* pDevice, uint64_t ullSuperBlockSector, bool bBackups = true);
    // Opens with a superblock already read from ullSuperBlockSector: it must be valid once
    // normalised and fit the device, and a trustworthy descriptor table is looked for among the
    // table after it and the backups of groups 1, 3, 5, 7, 9, 25, 27, 49, 81 and 125. Where no
    // copy lies in place whole, the one with the most groups that do serves, and the groups
    // whose tables it puts where they cannot lie are lost (CExt2GroupDescTable::MarkLostGroups):
    // their inodes cannot be located. Without a single group in place it throws.
    CExt2FileSystem(IStorageDevice* pDevice, uint64_t ullSuperBlockSector, const CExt2SuperBlock& superBlock);
    // Opens a file system found by a scan from a superblock copy (primary or backup) and the
    // descriptor table read after it; the file system starts at ullPartitionStart. Groups whose
    // tables it puts where they cannot lie are lost, as above.
    CExt2FileSystem(IStorageDevice* pDevice, uint64_t ullPartitionStart, const CExt2SuperBlock& superBlock,
                    const CExt2GroupDescTable& table);
    virtual ~CExt2FileSystem();

    CExt2FileSystem(const CExt2FileSystem&) = delete;
    CExt2FileSystem& operator=(const CExt2FileSystem&) = delete;

    IStorageDevice* GetDevice() const { return m_pDevice; }
    const CExt2SuperBlock& GetSuperBlock() const { return m_SuperBlock; }
    const CExt2GroupDescTable& GetGroupDescTable() const { return m_Table; }
    // Sector of block 0.
    uint64_t GetPartitionStart() const { return m_ullSuperBlockSector - ext2::kSuperBlockSectors; }

    uint32_t GetBlockSize() const { return m_nBlockSize; }
    uint32_t GetSectorsPerBlock() const { return m_nBlockSize / STORAGE_UNIT_BYTES; }
    uint32_t GetGroupCount() const { return m_nGroupCount; }
    uint32_t GetBlocksCount() const { return m_SuperBlock.GetBlocksCount(); }
    uint32_t GetInodeSize() const { return m_SuperBlock.GetInodeSize(); }
    // 4 (EXT2) or 5 (EXT3).
    int GetFileSystemKind() const { return m_SuperBlock.GetFileSystemKind(); }
    size_t GetVolumeName(char* pszOut17) const { return m_SuperBlock.GetVolumeName(pszOut17); }
    uint64_t GetSizeInBytes() const { return m_SuperBlock.GetSizeInBytes(); }

    // A block number is valid when it is below the blocks count.
    bool IsValidBlock(uint64_t nBlock) const { return nBlock < m_SuperBlock.GetBlocksCount(); }
    // Same superblock (as compared by CExt2SuperBlock::IsEqual) at the same sector.
    bool IsSame(const CExt2FileSystem& other) const;

    // Reads nCount blocks from nFirstBlock into pBuffer (nCount x block size bytes). Throws
    // std::range_error("CExt2FileSystem::ReadBlocks") when the blocks do not lie on the device,
    // and CExt2ReadSectorError, with the buffer zero-filled, when the device fails the read.
    void ReadBlocks(void* pBuffer, uint64_t nFirstBlock, uint64_t nCount);
    // Blocks read ahead (by the inode enumerator, which holds them): a read of a single one of
    // them is answered from there, with the bytes the device gave. Null for none. Set only while
    // no other thread reads through this object.
    void SetHeldBlocks(const EXT2_HELD_BLOCKS* pBlocks) { m_pHeldBlocks = pBlocks; }
    const EXT2_HELD_BLOCKS* GetHeldBlocks() const { return m_pHeldBlocks; }

    // Where inode nInode is: its block and byte offset in that block. False when its group does
    // not exist or its inode table is lost, or its record would lie outside the file system.
    bool LocateInode(uint32_t nInode, uint64_t* pBlock, uint32_t* pOffset) const;
    // The whole record of inode nInode (inode size bytes), as CExt2Inode::Load reads it; valid
    // until the next CExt2Inode::Load or GetInodeRecord. Null when the inode cannot be located; a failed
    // read throws as ReadBlocks does.
    const uint8_t* GetInodeRecord(uint32_t nInode);
    // First inode number the enumeration visits: min(first non-reserved inode, 11), at least 1.
    uint32_t GetFirstEnumeratedInode() const;

    // A valid backup superblock of the file system starting at ullPartitionStart, looked for
    // where mke2fs puts the copies with its default group size of 8 x block size blocks (as
    // e2fsck does when the primary is bad): groups 1, 3, 5, 7, 9, 25, 27, for 1, 2 and 4 KiB
    // blocks. The copy must give that block and group size and, when it records its group, that
    // group; it is returned with its group number set to 0.
    static bool FindBackupSuperBlock(IStorageDevice* pDevice, uint64_t ullPartitionStart, CExt2SuperBlock* pOut);

    // Sectors ullStart.. into pBuffer, split into reads the devices accept. False, with the
    // buffer zero-filled, when the range leaves the device or a read fails.
    static bool ReadDeviceSectors(IStorageDevice* pDevice, void* pBuffer, uint64_t ullStart, uint64_t ullCount);

private:
    void Open(const CExt2SuperBlock& superBlock);
    void SetGeometry();
    void FindGroupDescTable();
    // With meta groups, the descriptors of groups nFromGroup on (the leading groups, or a later
    // block's first group): one block per meta group, each from the first of its three copies
    // that reads and whose descriptors lie in their groups (zeros when none does, so that the
    // table is refused). Empty without meta groups or for a group that does not start a block.
    // *pbFromCopy tells whether a block came from a copy other than the first.
    void ReadMetaDescriptors(uint64_t nFromGroup, std::vector<uint8_t, CEngineAllocator<uint8_t>>* pData,
                             bool* pbFromCopy) const;

    IStorageDevice* m_pDevice;
    CExt2SuperBlock m_SuperBlock;
    CExt2GroupDescTable m_Table;
    uint64_t m_ullSuperBlockSector;
    uint32_t m_nBlockSize;
    uint32_t m_nGroupCount;
    // The block of the last inode loaded: the entries of one directory usually name inodes that
    // share a block.
    std::vector<uint8_t, CEngineAllocator<uint8_t>> m_InodeBlock;
    uint64_t m_nInodeBlock;
    const EXT2_HELD_BLOCKS* m_pHeldBlocks;
};
