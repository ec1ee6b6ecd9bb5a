/*
 * Maps an inode's logical block numbers to disk blocks, either through the classic direct and
 * indirect pointers or through an extent tree stored in the inode's pointer area. MapBlock picks
 * the scheme per inode and reports how far a hole stretches, so callers can skip sparse ranges.
 * GetData reads the block at the current index and trims the file's last block. Indirect and
 * extent-tree blocks are cached one per tree level, so consecutive indices reread nothing, and
 * Reset drops those caches while keeping their buffers.
 */
#include "Ext2BlockIterator.h"

#include <algorithm>
#include <stdexcept>

#include "Ext2BlockBitmap.h"
#include "Ext2FileSystem.h"

using namespace ext2;

CExt2BlockIterator::CExt2BlockIterator(const CExt2Inode& inode)
    : m_Inode(inode), m_nIndex(0), m_nEnd(inode.GetBlockCount())
{
}

void CExt2BlockIterator::Reset(const CExt2Inode& inode)
{
    m_Inode = inode;
    m_nIndex = 0;
    m_nEnd = inode.GetBlockCount();
    // The filter set by SetIndirectBlockFilter is kept across Reset; only the flags it raises
    // start over.
    m_bIndirectTaken = false;
    m_bIndirectUnknown = false;
    // Clearing bLoaded makes the next CachedBlock reload even when the new inode names the same
    // block number, and drops any pointer into a held stretch.
    for (Level& level : m_Levels)
        level.bLoaded = false;
    for (Level& level : m_ExtentLevels)
        level.bLoaded = false;
}

uint32_t CExt2BlockIterator::Entry(int nLevel, uint32_t nBlock, uint64_t nEntry)
{
    CExt2FileSystem* pFs = m_Inode.GetFileSystem();
    // Checked before the cache is touched, so a zero or out-of-range pointer never evicts the
    // level's cached block.
    if (nBlock == 0 || !pFs->IsValidBlock(nBlock))
        return 0;
    return rvd::LoadLE32(CachedBlock(m_Levels[nLevel], nBlock) + 4 * nEntry);
}

const uint8_t* CExt2BlockIterator::CachedBlock(Level& level, uint32_t nBlock)
{
    CExt2FileSystem* pFs = m_Inode.GetFileSystem();
    // A level holds one block, and asking for another block number replaces it; that is why each
    // tree level gets its own slot.
    if (!level.bLoaded || level.nBlock != nBlock) {
        level.nBlock = nBlock;
        level.bLoaded = true;
        // A block read ahead with the stretch of inode table that holds the inode is taken where
        // it lies: the stretch stays until the next inode is loaded, and Reset forgets it.
        const EXT2_HELD_BLOCKS* pHeld = pFs->GetHeldBlocks();
        // Find gives null when the block is not in the held stretch, and the level then falls back
        // to its own buffer.
        level.pBytes = pHeld != nullptr ? pHeld->Find(nBlock, pFs->GetBlockSize()) : nullptr;
        if (level.pBytes != nullptr)
            return level.pBytes;
        level.data.resize(pFs->GetBlockSize());
        level.pBytes = level.data.data();
        // A block that cannot be read stays cached as zeros: its entries are holes.
        try {
            pFs->ReadBlocks(level.data.data(), nBlock, 1);
        } catch (const CExt2ReadSectorError&) {
        } catch (const std::range_error&) {
            std::fill(level.data.begin(), level.data.end(), 0);
        }
    }
    return level.pBytes;
}

uint32_t CExt2BlockIterator::MapExtent(uint64_t nIndex, uint64_t* pnHole)
{
    CExt2FileSystem* pFs = m_Inode.GetFileSystem();
    uint64_t nHole = 0; // 0: damage, not a hole
    uint32_t nResult = 0;
    const uint8_t* pNode = m_Inode.GetRawData() + kInBlocks;
    size_t nNodeBytes = kInodeExtentRootBytes;
    // The logical block where the current node's reach ends (its next sibling's first block).
    uint64_t nReachEnd = ~0ull;
    // One node per pass: the root in the inode, then child blocks read through
    // m_ExtentLevels[nDepth].
    for (int nDepth = 0; nDepth <= kExtentMaxDepth; ++nDepth) {
        const uint16_t nEntries = rvd::LoadLE16(pNode + kEhEntries);
        const uint16_t nNodeDepth = rvd::LoadLE16(pNode + kEhDepth);
        // A bad magic, more entries than the node's bytes hold, or a node too deep ends the walk
        // with nHole still 0, so the caller sees damage.
        if (rvd::LoadLE16(pNode + kEhMagic) != kExtentMagic ||
            nEntries > (nNodeBytes - kExtentHeaderBytes) / kExtentEntryBytes || nNodeDepth > kExtentMaxDepth ||
            nDepth == kExtentMaxDepth)
            break;
        const uint8_t* pEntries = pNode + kExtentHeaderBytes;
        if (nNodeDepth == 0) {
            // Used when no extent covers nIndex: a hole up to where this leaf's reach ends, which
            // is ~0 for a leaf that is the root.
            nHole = nReachEnd - nIndex;
            for (uint16_t i = 0; i < nEntries; ++i) {
                const uint8_t* e = pEntries + i * kExtentEntryBytes;
                const uint64_t nFirst = rvd::LoadLE32(e + kEeFirstBlock);
                const uint16_t nRawLength = rvd::LoadLE16(e + kEeLength);
                const bool bUnwritten = nRawLength > kExtentUnwrittenLength;
                const uint64_t nLength = bUnwritten ? nRawLength - kExtentUnwrittenLength : nRawLength;
                // Entries are scanned in order, so the first one starting after nIndex bounds the
                // hole: an extent from block 10 with nIndex 7 gives a hole of 3.
                if (nIndex < nFirst) {
                    nHole = nFirst - nIndex;
                    break;
                }
                if (nIndex >= nFirst + nLength)
                    continue;
                // An unwritten extent holds no data yet, so the rest of it counts as a hole rather
                // than a mapped block.
                if (bUnwritten) {
                    nHole = nFirst + nLength - nIndex;
                    break;
                }
                const uint64_t nStart =
                    (static_cast<uint64_t>(rvd::LoadLE16(e + kEeStartHigh)) << 32) | rvd::LoadLE32(e + kEeStartLow);
                // An extent with first block 10, length 5, starting at disk block 2000 maps nIndex
                // 12 to 2002.
                const uint64_t nBlock = nStart + (nIndex - nFirst);
                // A block number past 32 bits cannot fit the uint32_t result, so it is treated
                // like an invalid one: damage, nHole 0.
                if (nBlock == 0 || !pFs->IsValidBlock(nBlock) || nBlock > 0xFFFFFFFFull) {
                    nHole = 0;
                    break;
                }
                nResult = static_cast<uint32_t>(nBlock);
                break;
            }
            break;
        }
        // Index node: the last entry whose first block is not past nIndex leads on.
        int nChosen = -1;
        for (uint16_t i = 0; i < nEntries; ++i) {
            if (rvd::LoadLE32(pEntries + i * kExtentEntryBytes + kEiFirstBlock) > nIndex)
                break;
            nChosen = i;
        }
        // nIndex lies before the first entry's start, so everything up to that start, or to the
        // reach end for an empty node, is a hole.
        if (nChosen < 0) {
            nHole = (nEntries != 0 ? rvd::LoadLE32(pEntries + kEiFirstBlock) : nReachEnd) - nIndex;
            break;
        }
        const uint8_t* e = pEntries + nChosen * kExtentEntryBytes;
        // The next sibling's first block caps the child's reach, so a leaf's default hole stops
        // where the next subtree begins.
        if (nChosen + 1 < nEntries)
            nReachEnd = std::min<uint64_t>(nReachEnd, rvd::LoadLE32(e + kExtentEntryBytes + kEiFirstBlock));
        const uint64_t nChild =
            (static_cast<uint64_t>(rvd::LoadLE16(e + kEiChildHigh)) << 32) | rvd::LoadLE32(e + kEiChildLow);
        if (nChild == 0 || !pFs->IsValidBlock(nChild) || nChild > 0xFFFFFFFFull)
            break;
        pNode = CachedBlock(m_ExtentLevels[nDepth], static_cast<uint32_t>(nChild));
        nNodeBytes = pFs->GetBlockSize();
    }
    if (pnHole != nullptr)
        *pnHole = nResult != 0 ? 1 : nHole;
    return nResult;
}

uint32_t CExt2BlockIterator::MapBlock(uint64_t nIndex, uint64_t* pnHole)
{
    // nHole: 0 once a pointer on the way leaves the file system (damage, not a hole).
    uint64_t nHole = 1;
    // Cleared first so the early returns that never set it report damage: no file system, an index
    // past the triple reach, or an invalid final pointer.
    if (pnHole != nullptr)
        *pnHole = 0;
    CExt2FileSystem* pFs = m_Inode.GetFileSystem();
    if (!pFs)
        return 0;
    if (m_Inode.UsesExtents())
        return MapExtent(nIndex, pnHole);
    // p pointers fit in one indirect block; with 4096-byte blocks p is 1024, so the single
    // indirect covers indices kDirectBlocks to kDirectBlocks+1023.
    const uint64_t p = pFs->GetBlockSize() / 4;
    bool bDone = false;
    // A zero pointer to an indirect block leaves the whole stretch that block would map a hole;
    // nReach is the stretch's end, as a logical block index.
    auto viaPointer = [&](int nLevel, uint32_t nBlock, uint64_t nEntry, uint64_t nReach) -> uint32_t {
        // Once an upper level has ended the lookup, lower levels are skipped so the 0 they receive
        // is not taken for a fresh hole.
        if (bDone)
            return 0;
        if (nBlock == 0 || !pFs->IsValidBlock(nBlock)) {
            nHole = nBlock == 0 ? nReach - nIndex : 0;
            bDone = true;
            return 0;
        }
        // The filter is consulted only for indirect blocks, never for the final data block.
        if (m_pIndirectFilter != nullptr) {
            const CExt2BlockBitmap::BlockState state = m_pIndirectFilter->GetState(nBlock);
            if (state == CExt2BlockBitmap::kBlockInUse) {
                m_bIndirectTaken = true;
                nHole = nReach - nIndex;
                bDone = true;
                return 0;
            }
            if (state == CExt2BlockBitmap::kBlockUnknown)
                m_bIndirectUnknown = true;
        }
        return Entry(nLevel, nBlock, nEntry);
    };
    uint32_t nBlock = 0;
    if (nIndex < kDirectBlocks) {
        nBlock = m_Inode.GetBlockPointer(static_cast<uint32_t>(nIndex));
    } else if (nIndex < p + kDirectBlocks) {
        nBlock = viaPointer(0, m_Inode.GetBlockPointer(kSingleIndirect), nIndex - kDirectBlocks, p + kDirectBlocks);
    } else if (nIndex < p * p + p + kDirectBlocks) {
        // k/p picks the top block's entry, k%p the entry in the chosen single indirect block: with
        // p 1024 and kDirectBlocks 12, nIndex 2000 gives k 964, entries 0 and 964, and inner reach
        // 2000-964+1024 = 2060.
        const uint64_t k = nIndex - p - kDirectBlocks;
        nBlock = viaPointer(1, m_Inode.GetBlockPointer(kDoubleIndirect), k / p, p * p + p + kDirectBlocks);
        nBlock = viaPointer(0, nBlock, k % p, nIndex - k % p + p);
    } else {
        const uint64_t k = nIndex - (p * p + p + kDirectBlocks);
        // The top-level entry index must stay below p; past that the function returns 0 with
        // *pnHole left at 0.
        if (k / (p * p) >= p)
            return 0; // past what the pointers can reach
        nBlock =
            viaPointer(2, m_Inode.GetBlockPointer(kTripleIndirect), k / (p * p), p * p * p + p * p + p + kDirectBlocks);
        nBlock = viaPointer(1, nBlock, (k % (p * p)) / p, nIndex - k % (p * p) + p * p);
        nBlock = viaPointer(0, nBlock, k % p, nIndex - k % p + p);
    }
    if (bDone) {
        if (pnHole != nullptr)
            *pnHole = nHole;
        return 0;
    }
    // A zero final entry or zero direct pointer is a hole of exactly one block.
    if (nBlock == 0) {
        if (pnHole != nullptr)
            *pnHole = 1;
        return 0;
    }
    // A nonzero but invalid data pointer gives 0 with *pnHole still 0 from the start, that is,
    // damage.
    return pFs->IsValidBlock(nBlock) ? nBlock : 0;
}

const uint8_t* CExt2BlockIterator::GetData(uint32_t* pLength)
{
    *pLength = 0;
    CExt2FileSystem* pFs = m_Inode.GetFileSystem();
    // No hole count is asked for here, so holes and damage both give null with length 0.
    const uint32_t nBlock = MapBlock(m_nIndex);
    if (nBlock == 0)
        return nullptr;
    const uint32_t nBlockSize = pFs->GetBlockSize();
    m_Data.resize(nBlockSize);
    try {
        pFs->ReadBlocks(m_Data.data(), nBlock, 1);
    } catch (const CExt2ReadSectorError&) {
        return nullptr;
    } catch (const std::range_error&) {
        return nullptr;
    }
    uint32_t nLength = nBlockSize;
    const uint64_t nSize = m_Inode.GetSizeField();
    // Trims only a block reaching past the size field: with 1024-byte blocks and size 2500, index
    // 2 yields 452 bytes, while a size that is a whole number of blocks leaves every block full.
    if (nSize < (m_nIndex + 1) * nBlockSize && nSize % nBlockSize != 0)
        nLength = static_cast<uint32_t>(nSize % nBlockSize);
    *pLength = nLength;
    return m_Data.data();
}
