#include "Ext2FileSystem.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "IStorageDevice.h"
#include "StructuredException.h"

using namespace ext2;

namespace {

// Largest read handed to a device at once: the sector reader refuses more than 8192 sectors.
constexpr uint64_t kMaxSectorsPerRead = 8192;
constexpr uint64_t kNoBlock = std::numeric_limits<uint64_t>::max();

// Groups whose superblock and descriptor table have backups on a file system with sparse
// superblocks (0, 1 and the powers of 3, 5 and 7), tried in this order.
const uint32_t kDescriptorGroups[] = {0, 1, 3, 5, 7, 9, 25, 27, 49, 81, 125};

// Each way of opening sets up the fault translation once per process.
std::once_flag g_TranslatorFromSector;
std::once_flag g_TranslatorFromSuperBlock;
std::once_flag g_TranslatorFromCandidate;

void InstallTranslatorOnce(std::once_flag& flag)
{
    std::call_once(flag, [] { InstallStructuredExceptionTranslator(); });
}

} // namespace

bool CExt2FileSystem::ReadDeviceSectors(IStorageDevice* pDevice, void* pBuffer, uint64_t ullStart, uint64_t ullCount)
{
    uint8_t* pOut = static_cast<uint8_t*>(pBuffer);
    const uint64_t ullTotal = pDevice ? pDevice->GetTotalSectors() : 0;
    bool bOk = ullStart < ullTotal && ullCount <= ullTotal - ullStart;
    for (uint64_t nDone = 0; bOk && nDone < ullCount;) {
        const uint64_t n = std::min(kMaxSectorsPerRead, ullCount - nDone);
        bOk = pDevice->ReadSectors(pOut + nDone * STORAGE_UNIT_BYTES, ullStart + nDone, n) == 1;
        nDone += n;
    }
    if (!bOk)
        memset(pOut, 0, ullCount * STORAGE_UNIT_BYTES);
    return bOk;
}

CExt2FileSystem::CExt2FileSystem(IStorageDevice* pDevice, uint64_t ullSuperBlockSector, bool bBackups)
    : m_pDevice(pDevice), m_ullSuperBlockSector(ullSuperBlockSector), m_nBlockSize(0), m_nGroupCount(0),
      m_nInodeBlock(kNoBlock), m_pHeldBlocks(nullptr)
{
    InstallTranslatorOnce(g_TranslatorFromSector);
    uint8_t abySuper[kSuperBlockBytes];
    const bool bRead = ReadDeviceSectors(pDevice, abySuper, ullSuperBlockSector, kSuperBlockSectors);
    const CExt2SuperBlock primary(abySuper, sizeof(abySuper));
    if (bRead && primary.IsValidNormalised()) {
        Open(primary);
        return;
    }
    // A primary superblock that is damaged, zeroed or unreadable: a backup copy serves, as it
    // does for e2fsck.
    CExt2SuperBlock backup;
    if (!bBackups || ullSuperBlockSector < kSuperBlockSectors ||
        !FindBackupSuperBlock(pDevice, ullSuperBlockSector - kSuperBlockSectors, &backup)) {
        if (!bRead)
            throw CExt2ReadSectorError();
        Open(primary); // throws: the primary is not valid
        return;
    }
    Open(backup);
}

bool CExt2FileSystem::FindBackupSuperBlock(IStorageDevice* pDevice, uint64_t ullPartitionStart, CExt2SuperBlock* pOut)
{
    // Where mke2fs puts the copies with its default of 8 x block size blocks a group (the
    // places e2fsck looks): the groups with a copy under sparse superblocks (1, 3, 5, 7, 9, 25,
    // 27), each at the start of its group, for each block size the reader takes. Then group 1
    // for the smaller power-of-two group sizes mke2fs -g makes (from 256 blocks): every file
    // system of two groups or more keeps a copy there, sparse or not.
    static const uint32_t kBackupGroups[] = {1, 3, 5, 7, 9, 25, 27};
    const uint64_t ullTotal = pDevice != nullptr ? pDevice->GetTotalSectors() : 0;
    auto TryCopy = [&](uint32_t nBlockSize, uint64_t nPerGroup, uint32_t nGroup, bool* pbPastEnd) {
        const uint64_t nFirstDataBlock = nBlockSize == 1024 ? 1 : 0;
        const uint64_t nSectorsPerBlock = nBlockSize / STORAGE_UNIT_BYTES;
        const uint64_t nSector = ullPartitionStart + (nGroup * nPerGroup + nFirstDataBlock) * nSectorsPerBlock;
        *pbPastEnd = nSector >= ullTotal || ullTotal - nSector < kSuperBlockSectors;
        if (*pbPastEnd)
            return false;
        uint8_t abyCopy[kSuperBlockBytes];
        if (!ReadDeviceSectors(pDevice, abyCopy, nSector, kSuperBlockSectors))
            return false;
        CExt2SuperBlock copy(abyCopy, sizeof(abyCopy));
        // The copy must describe the file system it lies in: its block size and group size,
        // and its own group when it records one (file systems of revision 0 may not).
        if (!copy.IsValidNormalised() || copy.GetBlockSize() != nBlockSize || copy.GetBlocksPerGroup() != nPerGroup ||
            (copy.GetBlockGroupNumber() != 0 && copy.GetBlockGroupNumber() != nGroup))
            return false;
        // Read as the primary: the file system starts where the primary was looked for.
        copy.SetBlockGroupNumber(0);
        *pOut = copy;
        return true;
    };
    bool bPastEnd = false;
    for (uint32_t nBlockSize = 1024; nBlockSize <= 4096; nBlockSize *= 2) {
        for (uint32_t nGroup : kBackupGroups) {
            if (TryCopy(nBlockSize, 8ull * nBlockSize, nGroup, &bPastEnd))
                return true;
            if (bPastEnd)
                break;
        }
    }
    for (uint32_t nBlockSize = 1024; nBlockSize <= 4096; nBlockSize *= 2)
        for (uint64_t nPerGroup = 4ull * nBlockSize; nPerGroup >= 256; nPerGroup /= 2)
            if (TryCopy(nBlockSize, nPerGroup, 1, &bPastEnd))
                return true;
    return false;
}

CExt2FileSystem::CExt2FileSystem(IStorageDevice* pDevice, uint64_t ullSuperBlockSector,
                                 const CExt2SuperBlock& superBlock)
    : m_pDevice(pDevice), m_ullSuperBlockSector(ullSuperBlockSector), m_nBlockSize(0), m_nGroupCount(0),
      m_nInodeBlock(kNoBlock), m_pHeldBlocks(nullptr)
{
    InstallTranslatorOnce(g_TranslatorFromSuperBlock);
    Open(superBlock);
}

CExt2FileSystem::CExt2FileSystem(IStorageDevice* pDevice, uint64_t ullPartitionStart, const CExt2SuperBlock& superBlock,
                                 const CExt2GroupDescTable& table)
    : m_pDevice(pDevice), m_SuperBlock(superBlock), m_ullSuperBlockSector(ullPartitionStart + kSuperBlockSectors),
      m_nBlockSize(0), m_nGroupCount(0), m_nInodeBlock(kNoBlock), m_pHeldBlocks(nullptr)
{
    InstallTranslatorOnce(g_TranslatorFromCandidate);
    m_SuperBlock.Normalise();
    if (!m_SuperBlock.IsValid())
        throw CExt2BadSuperBlock();
    // Found through a backup copy or not, the file system is read as from its primary.
    m_SuperBlock.SetBlockGroupNumber(0);
    SetGeometry();
    // The table as the scan took it: descriptors of any size, their upper halves and whether it
    // is the primary copy. With meta groups the scan took the descriptors after the superblock;
    // the others are read from their meta groups.
    m_Table = table;
    if (m_Table.GetCount() < m_nGroupCount) {
        std::vector<uint8_t, CEngineAllocator<uint8_t>> meta;
        bool bMetaFromCopy = false;
        ReadMetaDescriptors(m_Table.GetCount(), &meta, &bMetaFromCopy);
        const uint64_t nMissing = m_nGroupCount - m_Table.GetCount();
        if (meta.empty() || !m_Table.Append(meta.data(), meta.size(), nMissing, m_SuperBlock.GetDescriptorBytes()))
            throw CExt2BadGroupDescriptor();
        if (bMetaFromCopy)
            m_Table.SetPrimary(false);
    }
    // A table whose descriptors do not all lie in place is read for the groups whose do.
    if (m_Table.MarkLostGroups(m_SuperBlock) == 0)
        throw CExt2BadGroupDescriptor();
}

CExt2FileSystem::~CExt2FileSystem()
{
}

void CExt2FileSystem::Open(const CExt2SuperBlock& superBlock)
{
    m_SuperBlock = superBlock;
    m_SuperBlock.Normalise();
    if (!m_SuperBlock.IsValid() || m_ullSuperBlockSector < kSuperBlockSectors)
        throw CExt2BadSuperBlock();
    SetGeometry();
    // The file system must lie on the device: blocks count x block size from the partition start.
    const uint64_t ullTotal = m_pDevice ? m_pDevice->GetTotalSectors() : 0;
    const uint64_t ullNeeded = (m_SuperBlock.GetSizeInBytes() + STORAGE_UNIT_BYTES - 1) / STORAGE_UNIT_BYTES;
    if (ullTotal < GetPartitionStart() || ullNeeded > ullTotal - GetPartitionStart())
        throw CExt2BadSuperBlock();
    FindGroupDescTable();
}

void CExt2FileSystem::SetGeometry()
{
    m_nBlockSize = m_SuperBlock.GetBlockSize();
    // Bounded by the validity test (the whole table fits in one group).
    m_nGroupCount = static_cast<uint32_t>(m_SuperBlock.GetGroupCount());
}

void CExt2FileSystem::ReadMetaDescriptors(uint64_t nFromGroup, std::vector<uint8_t, CEngineAllocator<uint8_t>>* pData,
                                          bool* pbFromCopy) const
{
    pData->clear();
    *pbFromCopy = false;
    const uint32_t nDescriptorBytes = m_SuperBlock.GetDescriptorBytes();
    const uint64_t nLeading = m_SuperBlock.GetLeadingTableGroups();
    if (nFromGroup >= m_nGroupCount || nFromGroup < nLeading || nDescriptorBytes == 0)
        return;
    const uint64_t nPerBlock = m_nBlockSize / nDescriptorBytes;
    // A block of descriptors starts at every multiple of the block's descriptors past the
    // leading groups.
    if ((nFromGroup - nLeading) % nPerBlock != 0)
        return;
    // Bounded by the superblock's validity test (the table fits in one group).
    pData->assign(static_cast<size_t>((m_nGroupCount - nFromGroup) * nDescriptorBytes), 0);
    const uint64_t nSectorsPerBlock = GetSectorsPerBlock();
    std::vector<uint8_t, CEngineAllocator<uint8_t>> block(m_nBlockSize);
    for (uint64_t nFirst = nFromGroup; nFirst < m_nGroupCount; nFirst += nPerBlock) {
        const uint64_t nCount = std::min<uint64_t>(nPerBlock, m_nGroupCount - nFirst);
        for (uint32_t nCopy = 0; nCopy < 3; ++nCopy) {
            const uint64_t nBlock = m_SuperBlock.GetMetaDescriptorBlock(nFirst, nCopy);
            if (nBlock >= m_SuperBlock.GetBlocksCount() ||
                !ReadDeviceSectors(m_pDevice, block.data(), GetPartitionStart() + nBlock * nSectorsPerBlock,
                                   nSectorsPerBlock))
                continue;
            CExt2GroupDescTable part;
            if (!part.Assign(block.data(), block.size(), nCount, nDescriptorBytes) ||
                !part.IsValidFrom(m_SuperBlock, nFirst))
                continue;
            memcpy(pData->data() + (nFirst - nFromGroup) * nDescriptorBytes, block.data(),
                   static_cast<size_t>(nCount * nDescriptorBytes));
            *pbFromCopy |= nCopy != 0;
            break;
        }
    }
}

void CExt2FileSystem::FindGroupDescTable()
{
    const uint32_t nDescriptorBytes = m_SuperBlock.GetDescriptorBytes();
    // With meta groups only the leading descriptors follow each superblock copy; the rest are
    // read once, from their meta groups, and completed into every copy's table.
    const uint64_t nLeading = m_SuperBlock.GetLeadingTableGroups();
    const uint64_t nTableSectors = CExt2GroupDescTable::GetSectorCount(nLeading, nDescriptorBytes);
    std::vector<uint8_t, CEngineAllocator<uint8_t>> meta;
    bool bMetaFromCopy = false;
    ReadMetaDescriptors(nLeading, &meta, &bMetaFromCopy);
    std::vector<uint8_t, CEngineAllocator<uint8_t>> buffer(nTableSectors * STORAGE_UNIT_BYTES + meta.size());
    std::vector<CExt2GroupDescTable, CEngineAllocator<CExt2GroupDescTable>> remembered;
    CExt2GroupDescTable current;
    bool bCurrent = false;
    // Where no copy lies in place whole: the copy with the most groups whose inode tables do
    // (the first such, the primary before its backups), read as far as it goes.
    CExt2GroupDescTable partial;
    uint64_t nPartialGroups = 0;
    bool bMatched = false;
    const uint64_t nSectorsPerBlock = GetSectorsPerBlock();

    for (uint32_t nGroup : kDescriptorGroups) {
        if (nGroup >= m_nGroupCount)
            break;
        const uint64_t nSuperBlock =
            static_cast<uint64_t>(nGroup) * m_SuperBlock.GetBlocksPerGroup() + m_SuperBlock.GetFirstDataBlock();
        if (nGroup > 0) {
            // A backup superblock starts its block. An unreadable copy is passed over like a
            // damaged one: a bad sector in one copy is exactly when the others are needed.
            uint8_t abyCopy[kSuperBlockBytes];
            if (!ReadDeviceSectors(m_pDevice, abyCopy, GetPartitionStart() + nSuperBlock * nSectorsPerBlock,
                                   kSuperBlockSectors)) {
                bCurrent = false;
                continue;
            }
            CExt2SuperBlock copy(abyCopy, sizeof(abyCopy));
            copy.Normalise();
            if (!copy.IsEqual(m_SuperBlock))
                continue;
        }
        if (!ReadDeviceSectors(m_pDevice, buffer.data(), GetPartitionStart() + (nSuperBlock + 1) * nSectorsPerBlock,
                               nTableSectors)) {
            bCurrent = false;
            continue;
        }
        if (!meta.empty())
            memcpy(buffer.data() + nLeading * nDescriptorBytes, meta.data(), meta.size());
        CExt2GroupDescTable table;
        table.Assign(buffer.data(), buffer.size(), m_nGroupCount, nDescriptorBytes);
        // Descriptors taken from a copy keep the marks of the format, not the current ones.
        table.SetPrimary(nGroup == 0 && !bMetaFromCopy);
        if (!table.IsValid(m_SuperBlock)) {
            bCurrent = false;
            CExt2GroupDescTable weighed = table;
            const uint64_t nKept = weighed.MarkLostGroups(m_SuperBlock);
            if (nKept > nPartialGroups) {
                partial = weighed;
                nPartialGroups = nKept;
            }
            continue;
        }
        current = table;
        bCurrent = true;
        for (const CExt2GroupDescTable& earlier : remembered)
            if (earlier.IsEqual(table))
                bMatched = true;
        if (bMatched)
            break;
        remembered.push_back(table);
    }

    // The primary copy, when it agrees with the table chosen, is the one whose group marks are
    // current.
    if (bCurrent && !remembered.empty() && remembered.front().IsPrimary() && remembered.front().IsEqual(current))
        m_Table = remembered.front();
    else if (bCurrent)
        m_Table = current;
    else if (!remembered.empty())
        m_Table = remembered.front();
    else if (nPartialGroups != 0)
        m_Table = partial;
    else
        throw CExt2BadGroupDescriptor();
    // Descriptors that lie in their groups may still overlap one another's tables.
    if (m_Table.MarkLostGroups(m_SuperBlock) == 0)
        throw CExt2BadGroupDescriptor();
}

bool CExt2FileSystem::IsSame(const CExt2FileSystem& other) const
{
    return m_SuperBlock.IsEqual(other.m_SuperBlock) && m_ullSuperBlockSector == other.m_ullSuperBlockSector;
}

void CExt2FileSystem::ReadBlocks(void* pBuffer, uint64_t nFirstBlock, uint64_t nCount)
{
    const uint64_t nSectorsPerBlock = GetSectorsPerBlock();
    const uint64_t ullTotal = m_pDevice ? m_pDevice->GetTotalSectors() : 0;
    const uint64_t ullBase = GetPartitionStart();
    // first + count must lie on the device; checked so that no product or sum can wrap.
    const uint64_t nMaxBlocks = ullTotal > ullBase ? (ullTotal - ullBase) / nSectorsPerBlock : 0;
    if (nFirstBlock >= nMaxBlocks || nCount > nMaxBlocks - nFirstBlock)
        throw std::range_error("CExt2FileSystem::ReadBlocks");
    if (nCount == 0)
        return;
    if (nCount == 1 && m_pHeldBlocks != nullptr) {
        if (const uint8_t* pHeld = m_pHeldBlocks->Find(nFirstBlock, m_nBlockSize)) {
            memcpy(pBuffer, pHeld, m_nBlockSize);
            return;
        }
    }
    if (!ReadDeviceSectors(m_pDevice, pBuffer, ullBase + nFirstBlock * nSectorsPerBlock, nCount * nSectorsPerBlock))
        throw CExt2ReadSectorError();
}

const uint8_t* EXT2_HELD_BLOCKS::Find(uint64_t nBlock, uint32_t nBlockSize) const
{
    const auto it = std::lower_bound(Numbers.begin(), Numbers.end(), nBlock);
    if (it == Numbers.end() || *it != nBlock)
        return nullptr;
    return pBytes != nullptr ? pBytes + static_cast<size_t>(it - Numbers.begin()) * nBlockSize : nullptr;
}

bool CExt2FileSystem::LocateInode(uint32_t nInode, uint64_t* pBlock, uint32_t* pOffset) const
{
    const uint32_t nPerGroup = m_SuperBlock.GetInodesPerGroup();
    if (nInode == 0 || nPerGroup == 0)
        return false;
    const uint32_t nGroup = (nInode - 1) / nPerGroup;
    if (nGroup >= m_nGroupCount || m_Table.IsInodeTableLost(nGroup))
        return false;
    const uint64_t nByte = static_cast<uint64_t>((nInode - 1) % nPerGroup) * GetInodeSize();
    const uint64_t nBlock = m_Table.GetInodeTable(nGroup) + nByte / m_nBlockSize;
    if (!IsValidBlock(nBlock))
        return false;
    *pBlock = nBlock;
    *pOffset = static_cast<uint32_t>(nByte % m_nBlockSize);
    return true;
}

const uint8_t* CExt2FileSystem::GetInodeRecord(uint32_t nInode)
{
    uint64_t nBlock = 0;
    uint32_t nOffset = 0;
    if (!LocateInode(nInode, &nBlock, &nOffset))
        return nullptr;
    if (nBlock != m_nInodeBlock) {
        m_InodeBlock.resize(m_nBlockSize);
        m_nInodeBlock = kNoBlock;
        ReadBlocks(m_InodeBlock.data(), nBlock, 1);
        m_nInodeBlock = nBlock;
    }
    // The inode size is a power of two no larger than the block, so the record lies inside it.
    return m_InodeBlock.data() + nOffset;
}

uint32_t CExt2FileSystem::GetFirstEnumeratedInode() const
{
    return std::max<uint32_t>(1, std::min<uint32_t>(m_SuperBlock.GetFirstInode(), kGoodOldFirstInode));
}
