// Fuzz target for the layout of carved files in EXT2/EXT3 volumes with block maps: the input, repeated
// over a 16 MiB disk, is opened as a volume, and a carved file is laid out from each of its first
// blocks (the map blocks met are the fuzzer's bytes), its runs taken for a size the input gives and
// its first sectors read through its view. Whatever the bytes, every layout ends, stays within
// the limit it was given, and names only sectors of the disk.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "DataRunList.h"
#include "FuzzDisk.h"
#include "ext2/Ext2CarvedFileLayout.h"
#include "ext2/ondisk/Ext2FileSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const uint64_t kSectors = 32768;
    const uint64_t kLimit = 1u << 20;
    CFuzzDisk disk(pData, nSize, kSectors);
    CExt2FileSystem* pFs = nullptr;
    try {
        pFs = new CExt2FileSystem(&disk, 2);
    } catch (const std::exception&) {
        return 0;
    }
    {
        CExt2CarvedFileLayout layout(pFs, kLimit);
        const uint64_t nSize64 = nSize >= 4 ? (pData[0] | pData[1] << 8 | pData[2] << 16) : 5000;
        const uint64_t nPerBlock = pFs->GetSectorsPerBlock();
        std::vector<uint8_t> buffer(64 * 512);
        for (uint64_t nBlock = 1; nBlock < 256 && nBlock < pFs->GetBlocksCount(); ++nBlock) {
            const uint64_t nStart = pFs->GetPartitionStart() + nBlock * nPerBlock;
            IStorageDevice* pView = layout.OpenFile(nStart);
            if (pView == nullptr)
                continue;
            uint64_t nMapped = 0;
            for (const auto& extent : layout.GetExtents())
                nMapped += extent.nCount;
            if (nMapped * pFs->GetBlockSize() > kLimit + 4 * pFs->GetBlockSize())
                __builtin_trap();
            CRAWDataRunList runs;
            layout.GetFileRuns(nSize64, &runs);
            uint64_t nSectors = 0;
            for (size_t i = 0; i < runs.GetRunCount(); ++i)
                nSectors += runs.GetRun(i).ullLength;
            if (nSectors != (nSize64 + 511) / 512 && nSize64 != 0)
                __builtin_trap();
            pView->ReadSectors(buffer.data(), nStart, 64);
        }
    }
    delete pFs;
    return 0;
}
