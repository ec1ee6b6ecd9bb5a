// Pieces of the small EXT2 file systems the EXT fuzz targets place the input in: a disk over an
// image in memory, and a one-group image of 1 KiB blocks.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "ByteOrder.h"
#include "IStorageDevice.h"
#include "ext2/ondisk/Ext2Layout.h"

// The image as a disk; a read of more than u64MaxSectors at once is a bug to find.
class CMemoryDisk : public IStorageDevice {
public:
    explicit CMemoryDisk(std::vector<uint8_t>& data, uint64_t u64MaxSectors = UINT64_MAX)
        : m_Data(data), m_u64MaxSectors(u64MaxSectors)
    {
    }
    int ReadSectors(void* pBuffer, uint64_t u64Start, uint64_t u64Count) override
    {
        if (u64Count > m_u64MaxSectors)
            __builtin_trap();
        if (u64Start > m_Data.size() / 512 || u64Count > m_Data.size() / 512 - u64Start)
            return 0;
        memcpy(pBuffer, m_Data.data() + u64Start * 512, u64Count * 512);
        return 1;
    }
    uint64_t GetTotalSectors() override { return m_Data.size() / 512; }
    int GetSectorSize() override { return 512; }
    int Open() override { return 1; }
    int Close() override { return 1; }

private:
    std::vector<uint8_t>& m_Data;
    uint64_t m_u64MaxSectors;
};

// nBlocks zeroed blocks of 1 KiB, one group of nInodes inodes of 128 bytes: superblock in block 1,
// descriptors in block 2, bitmaps in 3 and 4, the inode table from block 5.
inline std::vector<uint8_t> MakeOneGroupExt2Image(uint32_t nBlocks, uint32_t nInodes)
{
    using namespace ext2;
    std::vector<uint8_t> image(static_cast<size_t>(nBlocks) * 1024, 0);
    uint8_t* sb = image.data() + 1024;
    rvd::StoreLE32(sb + kSbInodesCount, nInodes);
    rvd::StoreLE32(sb + kSbBlocksCount, nBlocks);
    rvd::StoreLE32(sb + kSbFirstDataBlock, 1);
    rvd::StoreLE32(sb + kSbBlocksPerGroup, 8192);
    rvd::StoreLE32(sb + kSbInodesPerGroup, nInodes);
    rvd::StoreLE16(sb + kSbMagic, kMagic);
    rvd::StoreLE32(sb + kSbRevLevel, 1);
    rvd::StoreLE32(sb + kSbFirstInode, 11);
    rvd::StoreLE16(sb + kSbInodeSize, 128);
    uint8_t* gd = image.data() + 2 * 1024;
    rvd::StoreLE32(gd + kGdBlockBitmap, 3);
    rvd::StoreLE32(gd + kGdInodeBitmap, 4);
    rvd::StoreLE32(gd + kGdInodeTable, 5);
    return image;
}
