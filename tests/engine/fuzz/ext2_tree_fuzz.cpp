// Fuzz target for the EXT2/EXT3 tree builder: the input as the inode table, the root directory
// and the data blocks of a small valid file system, so that inode modes, sizes, block pointers,
// ".." links and names all come from the fuzzer; and the input as a whole volume repeating over a
// larger device, so that every inode of every group looks alike (the case where one crafted
// record would otherwise be walked thousands of times), once more on a device that several
// threads may read, where the quick build reads the inode tables on three. Whatever the bytes,
// the build ends, the tree it gives is finite and well linked, and freeing it frees everything.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Delvar.h"
#include "FileNode.h"
#include "FileSystemNode.h"
#include "FuzzDisk.h"
#include "FuzzExt2Image.h"
#include "FuzzTree.h"
#include "ext2/ondisk/Ext2Layout.h"
#include "ext2/Ext2TreeBuilder.h"

namespace {

using namespace ext2;

void Build(IStorageDevice* pDevice, uint32_t nInodes)
{
    CExt2TreeBuilder builder;
    // One node per inode at most, and the root.
    CheckAndFreeTree(builder.BuildTree(pDevice, 0, 2, 1), static_cast<size_t>(nInodes) + 1, true);
}

// 128 blocks of 1 KiB, one group, 32 inodes of 128 bytes: superblock in block 1, descriptors in
// block 2, bitmaps in 3 and 4, the inode table in blocks 5 to 8, the root directory in block 10.
// The input fills the inode table (the root's record excepted), then the root's block, then
// blocks 11 onwards.
void FuzzInsideAFileSystem(const uint8_t* pData, size_t nSize)
{
    std::vector<uint8_t> image = MakeOneGroupExt2Image(128, 32);

    size_t nUsed = std::min<size_t>(nSize, 4096);
    memcpy(image.data() + 5 * 1024, pData, nUsed);
    const size_t nRoot = std::min<size_t>(nSize - nUsed, 1024);
    memcpy(image.data() + 10 * 1024, pData + nUsed, nRoot);
    nUsed += nRoot;
    memcpy(image.data() + 11 * 1024, pData + nUsed, std::min<size_t>(nSize - nUsed, 117 * 1024));

    uint8_t* root = image.data() + 5 * 1024 + 128;
    memset(root, 0, 128);
    rvd::StoreLE16(root + kInMode, 0x41ED);
    rvd::StoreLE32(root + kInSize, 1024);
    rvd::StoreLE32(root + kInSectors, 2);
    rvd::StoreLE32(root + kInBlocks, 10);

    CMemoryDisk disk(image);
    Build(&disk, 32);
}

void FuzzWholeVolume(const uint8_t* pData, size_t nSize)
{
    // 16 MiB, the size of the EXT fixtures whose first sectors seed the fuzzer: up to 16384
    // blocks of 1 KiB and fewer inodes, all made of the input's sectors.
    CFuzzDisk disk(pData, nSize, 1ull << 15);
    Build(&disk, 16384);
}

class CSharedFuzzDisk : public CFuzzDisk {
public:
    using CFuzzDisk::CFuzzDisk;
    int CanReadConcurrently() override { return 1; }
};

void FuzzWholeVolumeOnThreads(const uint8_t* pData, size_t nSize)
{
    CSharedFuzzDisk disk(pData, nSize, 1ull << 15);
    CExt2TreeBuilder builder;
    builder.SetReadThreads(3);
    CheckAndFreeTree(builder.BuildTree(&disk, 0, 2, 0), 16384 + 1, true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    FuzzInsideAFileSystem(pData, nSize);
    FuzzWholeVolume(pData, nSize);
    FuzzWholeVolumeOnThreads(pData, nSize);
    return 0;
}
