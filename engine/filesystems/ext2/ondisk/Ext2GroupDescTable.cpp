/*
 * Keeps each group descriptor's first kGroupDescBytes in m_Data at a fixed stride, and for
 * descriptors of kGroupDesc64Bytes or more keeps three upper block-number halves per group in
 * m_High. Field joins the two halves, and every position check reads block numbers through it.
 * MarkLostGroups fills m_Lost, which the lost queries and IsBlockBitmapKnown then read. m_bPrimary
 * is cleared by Assign, so SetPrimary(true) must follow Assign for the uninit flags to be
 * honoured.
 */
#include "Ext2GroupDescTable.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Ext2SuperBlock.h"
#include "IStorageDevice.h"

using namespace ext2;

uint64_t CExt2GroupDescTable::GetSectorCount(uint64_t nGroups, uint32_t nDescriptorBytes)
{
    // Rounds up: with 512-byte units, 100 descriptors of 32 bytes are 3200 bytes, and (3200 + 511)
    // / 512 gives 7 sectors.
    return (nGroups * nDescriptorBytes + STORAGE_UNIT_BYTES - 1) / STORAGE_UNIT_BYTES;
}

bool CExt2GroupDescTable::Assign(const uint8_t* pData, size_t nSize, uint64_t nGroups, uint32_t nDescriptorBytes)
{
    Clear();
    // Append leaves m_bPrimary alone, so only Assign resets it.
    m_bPrimary = false;
    return Append(pData, nSize, nGroups, nDescriptorBytes);
}

bool CExt2GroupDescTable::Append(const uint8_t* pData, size_t nSize, uint64_t nGroups, uint32_t nDescriptorBytes)
{
    // Checks fit by dividing nSize, so nGroups x nDescriptorBytes is never formed and cannot
    // overflow. Mixed sizes are refused because m_High is either empty or indexed in step with
    // m_Data for every group.
    if (!pData || nDescriptorBytes < kGroupDescBytes || nGroups > nSize / nDescriptorBytes ||
        (!m_Data.empty() && nDescriptorBytes != m_nDescriptorBytes))
        return false;
    m_nDescriptorBytes = nDescriptorBytes;
    const uint64_t nFirst = GetCount();
    // The stride is kGroupDescBytes whatever the on-disk size, so the bytes of a longer descriptor
    // past that are dropped here.
    m_Data.resize(static_cast<size_t>(nFirst + nGroups) * kGroupDescBytes);
    for (uint64_t i = 0; i < nGroups; ++i)
        memcpy(m_Data.data() + (nFirst + i) * kGroupDescBytes, pData + i * nDescriptorBytes, kGroupDescBytes);
    if (nDescriptorBytes >= kGroupDesc64Bytes) {
        m_High.resize(static_cast<size_t>(nFirst + nGroups) * 3);
        for (uint64_t i = 0; i < nGroups; ++i) {
            const uint8_t* pDescriptor = pData + i * nDescriptorBytes;
            m_High[(nFirst + i) * 3] = rvd::LoadLE32(pDescriptor + kGdBlockBitmapHigh);
            m_High[(nFirst + i) * 3 + 1] = rvd::LoadLE32(pDescriptor + kGdInodeBitmapHigh);
            m_High[(nFirst + i) * 3 + 2] = rvd::LoadLE32(pDescriptor + kGdInodeTableHigh);
        }
    }
    return true;
}

bool CExt2GroupDescTable::IsInodeTableUnused(uint64_t nGroup, const CExt2SuperBlock& superBlock) const
{
    // The uninit flag counts only with group or metadata checksums, and only in the primary copy.
    if (!m_bPrimary || (superBlock.GetRoCompatFeatures() & (kRoCompatGroupChecksum | kRoCompatMetadataChecksum)) == 0 ||
        nGroup >= GetCount())
        return false;
    return (rvd::LoadLE16(m_Data.data() + nGroup * kGroupDescBytes + kGdFlags) & kGdInodeTableUninit) != 0;
}

bool CExt2GroupDescTable::IsBlockBitmapKnown(uint64_t nGroup, const CExt2SuperBlock& superBlock) const
{
    // A zero block number, an out-of-range group or a lost bitmap is never known. Without
    // checksums, any other bitmap is known.
    if (nGroup >= GetCount() || GetBlockBitmap(nGroup) == 0 || IsBlockBitmapLost(nGroup))
        return false;
    if ((superBlock.GetRoCompatFeatures() & (kRoCompatGroupChecksum | kRoCompatMetadataChecksum)) == 0)
        return true;
    return m_bPrimary &&
           (rvd::LoadLE16(m_Data.data() + nGroup * kGroupDescBytes + kGdFlags) & kGdBlockBitmapUninit) == 0;
}

uint64_t CExt2GroupDescTable::Field(uint64_t nGroup, size_t nField) const
{
    static const size_t kLowOffsets[3] = {kGdBlockBitmap, kGdInodeBitmap, kGdInodeTable};
    if (nGroup >= GetCount() || nField >= 3)
        return 0;
    const uint64_t nLow = rvd::LoadLE32(m_Data.data() + nGroup * kGroupDescBytes + kLowOffsets[nField]);
    const uint64_t nHigh = m_High.empty() ? 0 : m_High[nGroup * 3 + nField];
    // For example, low 0x10 and high 0x2 give 0x200000010. When m_High is empty, the number has 32
    // bits.
    return nLow | (nHigh << 32);
}

bool CExt2GroupDescTable::LiesInPlace(const CExt2SuperBlock& superBlock, uint64_t nIndex, uint64_t nGroup) const
{
    const uint64_t nPerGroup = superBlock.GetBlocksPerGroup();
    const bool bFlexible = (superBlock.GetIncompatFeatures() & kIncompatFlexGroups) != 0;
    // With flexible groups the range is the whole volume from the first data block. Otherwise it
    // is the group's own span: first data block 1 and 8192 per group put group 2 at [16385,
    // 24577).
    const uint64_t nBase =
        bFlexible ? superBlock.GetFirstDataBlock() : superBlock.GetFirstDataBlock() + nGroup * nPerGroup;
    const uint64_t nEnd = bFlexible ? superBlock.GetBlocksCount() : nBase + nPerGroup;
    const uint64_t anBlocks[3] = {GetBlockBitmap(nIndex), GetInodeBitmap(nIndex), GetInodeTable(nIndex)};
    for (uint64_t nBlock : anBlocks)
        if (nBlock < nBase || nBlock >= nEnd)
            return false;
    return true;
}

uint64_t CExt2GroupDescTable::MarkLostGroups(const CExt2SuperBlock& superBlock)
{
    const uint64_t nGroups = std::min<uint64_t>(GetCount(), superBlock.GetGroupCount());
    // Every descriptor starts with no mark, including those the superblock does not count.
    m_Lost.assign(static_cast<size_t>(GetCount()), 0);
    const uint64_t nBlockSize = superBlock.GetBlockSize();
    const uint64_t nPerGroup = superBlock.GetBlocksPerGroup();
    const uint64_t nBlocks = superBlock.GetBlocksCount();
    const uint64_t nInodeSize = superBlock.GetInodeSize();
    // Returns 0 with every mark clear, so nothing is reported lost.
    if (nBlockSize == 0 || nPerGroup == 0)
        return 0;
    // This is the table's length in blocks: 8192 inodes x 256 bytes / 4096 gives 512.
    const uint64_t nTableBlocks = (superBlock.GetInodesPerGroup() * nInodeSize + nBlockSize - 1) / nBlockSize;
    const bool bFlexible = (superBlock.GetIncompatFeatures() & kIncompatFlexGroups) != 0;
    // (start, group) of every inode table that lies in place, to find those that overlap.
    std::vector<std::pair<uint64_t, uint64_t>, CEngineAllocator<std::pair<uint64_t, uint64_t>>> starts;
    for (uint64_t i = 0; i < GetCount(); ++i) {
        // A descriptor past the superblock's group count has both its table and its bitmap lost.
        if (i >= nGroups) {
            m_Lost[i] = kLostTable | kLostBitmap;
            continue;
        }
        const uint64_t nBase =
            bFlexible ? superBlock.GetFirstDataBlock() : superBlock.GetFirstDataBlock() + i * nPerGroup;
        // The end is capped at the volume's block count even without flexible groups.
        const uint64_t nEnd = std::min(nBlocks, bFlexible ? nBlocks : nBase + nPerGroup);
        const uint64_t nBitmap = GetBlockBitmap(i);
        const uint64_t nInodeBitmap = GetInodeBitmap(i);
        const uint64_t nTable = GetInodeTable(i);
        if (nBitmap < nBase || nBitmap >= nEnd)
            m_Lost[i] |= kLostBitmap;
        // The table whole, and neither bitmap inside it (a zeroed descriptor names block 0
        // three times, which lies in the first group of a volume of 4 KiB blocks).
        const bool bTableInPlace = nTable >= nBase && nTable < nEnd && nTableBlocks <= nEnd - nTable &&
                                   !(nBitmap >= nTable && nBitmap - nTable < nTableBlocks) &&
                                   !(nInodeBitmap >= nTable && nInodeBitmap - nTable < nTableBlocks);
        if (!bTableInPlace)
            m_Lost[i] |= kLostTable;
        else
            starts.emplace_back(nTable, i);
    }
    // Two tables that overlap cannot both be what they say; which one is right cannot be told,
    // and a group read from another's table would give its inodes the other's files.
    std::sort(starts.begin(), starts.end());
    // nReach is the furthest table end seen so far, and nReachFrom is the entry whose table
    // reaches it. With 512-block tables starting at 100 and 300, the reach after the first is 612,
    // and 300 < 612 marks both tables lost.
    uint64_t nReach = 0;
    size_t nReachFrom = 0;
    for (size_t k = 0; k < starts.size(); ++k) {
        if (k > 0 && starts[k].first < nReach) {
            m_Lost[starts[k].second] |= kLostTable;
            m_Lost[starts[nReachFrom].second] |= kLostTable;
        }
        if (starts[k].first + nTableBlocks > nReach) {
            nReach = starts[k].first + nTableBlocks;
            nReachFrom = k;
        }
    }
    // Only groups the superblock counts can be kept.
    uint64_t nKept = 0;
    for (uint64_t i = 0; i < nGroups; ++i)
        nKept += (m_Lost[i] & kLostTable) == 0 ? 1 : 0;
    // m_Lost is emptied only when nothing at all is marked, so an empty m_Lost means every group
    // is whole.
    if (nKept == GetCount() && std::none_of(m_Lost.begin(), m_Lost.end(), [](uint8_t b) { return b != 0; }))
        m_Lost.clear();
    return nKept;
}

uint64_t CExt2GroupDescTable::GetLostInodeTableCount() const
{
    // With m_Lost empty the count is 0.
    return static_cast<uint64_t>(
        std::count_if(m_Lost.begin(), m_Lost.end(), [](uint8_t b) { return (b & kLostTable) != 0; }));
}

bool CExt2GroupDescTable::IsValid(const CExt2SuperBlock& superBlock) const
{
    const uint64_t nGroups = superBlock.GetGroupCount();
    // Descriptors beyond the superblock's groups are allowed; only the first nGroups are checked.
    if (nGroups == 0 || GetCount() < nGroups)
        return false;
    for (uint64_t i = 0; i < nGroups; ++i)
        if (!LiesInPlace(superBlock, i, i))
            return false;
    return true;
}

bool CExt2GroupDescTable::IsValidFrom(const CExt2SuperBlock& superBlock, uint64_t nFirstGroup) const
{
    const uint64_t nGroups = superBlock.GetGroupCount();
    // nFirstGroup is tested first so that nGroups - nFirstGroup cannot wrap.
    if (GetCount() == 0 || nFirstGroup > nGroups || GetCount() > nGroups - nFirstGroup)
        return false;
    for (uint64_t i = 0; i < GetCount(); ++i)
        if (!LiesInPlace(superBlock, i, nFirstGroup + i))
            return false;
    return true;
}

bool CExt2GroupDescTable::IsEqual(const CExt2GroupDescTable& other) const
{
    if (GetCount() != other.GetCount())
        return false;
    // Only the three combined block numbers are compared, not the flags or the other descriptor
    // bytes.
    for (uint64_t i = 0; i < GetCount(); ++i)
        if (GetBlockBitmap(i) != other.GetBlockBitmap(i) || GetInodeBitmap(i) != other.GetInodeBitmap(i) ||
            GetInodeTable(i) != other.GetInodeTable(i))
            return false;
    return true;
}
