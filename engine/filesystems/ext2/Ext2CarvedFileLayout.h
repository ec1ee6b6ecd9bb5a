// Where the bytes of a file carved inside an EXT2/EXT3 volume with block maps lie. Writing a file
// in one go, the file system takes free blocks in order for its data and for its block map alike:
// the 12 direct blocks, then the single indirect block and the data it maps, then the double
// indirect block, its first indirect block and that one's data, and so on, stepping over blocks
// the file system keeps for itself (superblock copies, bitmaps, inode tables). A carved file is
// laid over the volume that way while the map blocks are where such a write puts them and hold
// the numbers of the blocks that follow; where the block there holds anything else, the file goes
// on through it in one piece, as carving takes any file.
//
// Only the volume's own bytes are read (one block per map block met), never more blocks than
// the carved-size limit allows a file, and every block followed lies further on than the one
// before it.
#pragma once

#include <cstdint>
#include <vector>

#include "CarvedFileLayout.h"
#include "EngineMemory.h"
#include "IStorageDevice.h"

class CExt2BlockBitmap;
class CExt2FileSystem;

class CExt2CarvedFileLayout : public CEngineObject, public ICarvedFileLayout {
public:
    // ullMaxBytes: the longest file mapped; past it a file goes on in one piece.
    CExt2CarvedFileLayout(CExt2FileSystem* pFileSystem, uint64_t ullMaxBytes);
    virtual ~CExt2CarvedFileLayout();
    CExt2CarvedFileLayout(const CExt2CarvedFileLayout&) = delete;
    CExt2CarvedFileLayout& operator=(const CExt2CarvedFileLayout&) = delete;

    // False for a volume whose files map their blocks by extents: no map block lies among
    // their data.
    static bool UsesBlockMaps(const CExt2FileSystem& fileSystem);

    // Null unless the file starts on a block of the volume and an indirect block lies inline
    // after its first 12 blocks.
    IStorageDevice* OpenFile(uint64_t ullStartSector) override;
    void GetFileRuns(uint64_t ullSize, CRAWDataRunList* pRuns) override;

    // One stretch of the file: nCount blocks from logical block nLogical lie from nPhysical on.
    struct EXTENT {
        uint64_t nLogical;
        uint64_t nPhysical;
        uint64_t nCount;
    };
    // The stretches of the file last opened; past the last one the file goes on in one piece.
    const std::vector<EXTENT, CEngineAllocator<EXTENT>>& GetExtents() const { return m_Extents; }

private:
    enum MAP_RESULT {
        MAP_NOT_A_MAP, // the block holds something else; nothing was mapped from it
        MAP_FULL,      // every entry used, the whole subtree mapped
        MAP_ENDED,     // the file ends inside it (or mapping stopped there)
    };

    class CFileView : public IStorageDevice {
    public:
        explicit CFileView(CExt2CarvedFileLayout* pLayout) : m_pLayout(pLayout) {}
        int ReadSectors(void* pBuffer, uint64_t ullStart, uint64_t ullCount) override;
        uint64_t GetTotalSectors() override;
        int GetSectorSize() override;
        int Open() override { return 1; }
        int Close() override { return 1; }

    private:
        CExt2CarvedFileLayout* m_pLayout;
    };

    bool MapFile(uint64_t nFirstBlock, bool bStepOverKept);
    MAP_RESULT MapBlock(uint64_t nBlock, int nDepth);
    // The block after nBlock that a write would take next.
    uint64_t NextBlock(uint64_t nBlock);
    void AddData(uint64_t nBlock);
    // Sector of the device that holds logical sector ullSector of the file, and how many sectors
    // from there on follow it in order (at most ullWanted).
    uint64_t MapSector(uint64_t ullSector, uint64_t ullWanted, uint64_t* pullCount) const;

    CExt2FileSystem* m_pFileSystem;
    IStorageDevice* m_pDevice;
    CExt2BlockBitmap* m_pBitmap;
    CFileView m_View;
    uint64_t m_ullPartitionStart;
    uint32_t m_nSectorsPerBlock;
    uint32_t m_nBlockSize;
    uint64_t m_nBlocksCount;
    uint64_t m_nMaxBlocks;
    uint64_t m_ullFileStart; // sector
    bool m_bStepOverKept;
    uint64_t m_nMapped;   // data blocks mapped
    uint64_t m_nLastData; // physical block of the last one
    std::vector<EXTENT, CEngineAllocator<EXTENT>> m_Extents;
    std::vector<uint8_t, CEngineAllocator<uint8_t>> m_Block;
};
