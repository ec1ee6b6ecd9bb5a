// Pieces of the small EXT2 file systems the EXT fuzz targets place the input in: a disk over an
// image in memory, and a one-group image of 1 KiB blocks.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "ByteOrder.h"
#include "IStorageDevice.h"
#include "ext2/ondisk/Ext2Layout.h"

// The image as a disk; a read of more than ullMaxSectors at once is a bug to find.
class CMemoryDisk : public IStorageDevice {
public:
    explicit CMemoryDisk(std::vector<uint8_t>& data, uint64_t ullMaxSectors = UINT64_MAX)
        : m_Data(data), m_ullMaxSectors(ullMaxSectors)
    {
    }
    int ReadSectors(void* pBuffer, uint64_t ullStart, uint64_t ullCount) override
    {
        if (ullCount > m_ullMaxSectors)
            __builtin_trap();
        if (ullStart > m_Data.size() / 512 || ullCount > m_Data.size() / 512 - ullStart)
            return 0;
        memcpy(pBuffer, m_Data.data() + ullStart * 512, ullCount * 512);
        return 1;
    }
    uint64_t GetTotalSectors() override { return m_Data.size() / 512; }
    int GetSectorSize() override { return 512; }
    int Open() override { return 1; }
    int Close() override { return 1; }

private:
    std::vector<uint8_t>& m_Data;
    uint64_t m_ullMaxSectors;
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
