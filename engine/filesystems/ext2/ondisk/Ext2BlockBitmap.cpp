/*
 * Tells whether a block is in use, free or of unknown state by reading its group's block bitmap on
 * first need and keeping it. A group's state goes from not read to unknown, then to read once its
 * whole bitmap block came back from the device. Read bitmaps sit one block after another in one
 * buffer, and a per-group slot gives each one's place.
 */
#include "Ext2BlockBitmap.h"

#include <exception>

#include "Ext2FileSystem.h"
#include "IStorageDevice.h"

bool CExt2BlockBitmap::IsInUse(uint64_t nBlock)
{
    return GetState(nBlock) == kBlockInUse;
}

CExt2BlockBitmap::BlockState CExt2BlockBitmap::GetState(uint64_t nBlock)
{
    CExt2FileSystem* pFs = m_pFileSystem;
    const CExt2SuperBlock& superBlock = pFs->GetSuperBlock();
    const uint64_t nFirst = superBlock.GetFirstDataBlock();
    const uint64_t nPerGroup = superBlock.GetBlocksPerGroup();
    const uint64_t nBlockSize = pFs->GetBlockSize();
    // A group with more blocks than one bitmap block has bits for cannot be looked up.
    if (nPerGroup == 0 || nPerGroup > nBlockSize * 8 || nBlock < nFirst || !pFs->IsValidBlock(nBlock))
        return kBlockUnknown;
    // With first data block 1 and 8192 blocks per group, block 8194 is group 1, bit 1.
    const uint64_t nGroup = (nBlock - nFirst) / nPerGroup;
    const uint64_t nBit = (nBlock - nFirst) % nPerGroup;
    if (nGroup >= pFs->GetGroupCount())
        return kBlockUnknown;
    if (m_State.empty()) {
        m_State.assign(pFs->GetGroupCount(), kNotRead);
        m_Slot.assign(pFs->GetGroupCount(), 0);
    }
    if (m_State[nGroup] == kNotRead) {
        // Set before the read, so a bitmap that fails is never tried again.
        m_State[nGroup] = kUnknown;
        const CExt2GroupDescTable& table = pFs->GetGroupDescTable();
        const uint64_t nBitmap = table.GetBlockBitmap(nGroup);
        if (table.IsBlockBitmapKnown(nGroup, superBlock) && pFs->IsValidBlock(nBitmap)) {
            const size_t nAt = m_Bits.size();
            m_Bits.resize(nAt + nBlockSize);
            try {
                pFs->ReadBlocks(m_Bits.data() + nAt, nBitmap, 1);
                // A sector that did not read comes back as zeros, which would say "free".
                const uint64_t nSectors = pFs->GetSectorsPerBlock();
                if (pFs->GetDevice()->CountUnreadableSectors(pFs->GetPartitionStart() + nBitmap * nSectors, nSectors) ==
                    0) {
                    m_Slot[nGroup] = static_cast<uint32_t>(nAt / nBlockSize);
                    m_State[nGroup] = kRead;
                } else {
                    // Dropping the appended bytes keeps each stored bitmap at its slot times the
                    // block size.
                    m_Bits.resize(nAt);
                }
            } catch (const std::exception&) {
                // An unreadable bitmap tells nothing.
                m_Bits.resize(nAt);
            }
        }
    }
    if (m_State[nGroup] != kRead)
        return kBlockUnknown;
    const uint8_t* pBits = m_Bits.data() + static_cast<size_t>(m_Slot[nGroup]) * nBlockSize;
    return (pBits[nBit / 8] >> (nBit % 8) & 1) != 0 ? kBlockInUse : kBlockFree;
}
