#include "Ext2InodeEnumerator.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "Ext2Exceptions.h"
#include "IStorageDevice.h"

#include "Ext2FileSystem.h"
#include "Ext2Inode.h"
#include "Ext2Layout.h"

namespace {

// Largest stretch of an inode table read at once. A group's table is at most 8 x block size
// inodes; with large inodes that can reach 128 MiB, so it is read in pieces of this size. The
// stretch held and the one read ahead, each with the blocks read with it, share one of the
// engine's regions, half each, which comes faulted in and is lent again when freed: read into
// fresh memory instead, every 4 KiB page of every buffer cost a page fault in the middle of the
// read, and on a virtual machine those faults were most of the time a quick scan spent reading.
// (A region for each half held 8 MiB more at the peak of a million-file scan read on four
// threads, for no gain in speed: a dense group's half-MiB stretch wants about 90 blocks read with
// it, and its half has room for 128.)
constexpr uint64_t kMaxWindowBytes = ENGINE_REGION_BYTES / 4;
constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
// Blocks read ahead with one stretch: a group of a dense volume needs a few hundred (its larger
// files' indirect blocks and its directories' blocks); damaged inodes cannot ask for more, and
// no more than the stretch's region holds past the stretch.
constexpr size_t kMaxBlocksAhead = 1024;
// Blocks that follow on are read together, this many at most.
constexpr uint64_t kMaxBlocksPerRead = 64;

} // namespace

CExt2InodeEnumerator::CExt2InodeEnumerator(CExt2FileSystem* pFileSystem, uint64_t nWindowBytes)
    : m_pFileSystem(pFileSystem), m_nFirst(pFileSystem->GetFirstEnumeratedInode()),
      m_nLast(pFileSystem->GetSuperBlock().GetInodesCount()), m_nCurrent(m_nFirst), m_pCache(nullptr), m_nCacheBytes(0),
      m_nBufferBytes(0), m_pShared(nullptr), m_nCacheGroup(kNone), m_nCacheFirst(0), m_nCacheCount(0),
      m_bCacheRead(false), m_nWindowBlocks(std::max<uint64_t>(1, (nWindowBytes != 0 ? nWindowBytes : kMaxWindowBytes) /
                                                                     pFileSystem->GetBlockSize())),
      m_bReadAhead(pFileSystem->GetDevice() != nullptr && pFileSystem->GetDevice()->CanReadConcurrently() != 0),
      m_pAhead(nullptr), m_nAheadGroup(kNone), m_nAheadFirst(0), m_nAheadCount(0), m_nAheadResult(AHEAD_NONE)
{
}

void CExt2InodeEnumerator::SetRange(uint32_t nFirst, uint32_t nLast)
{
    WaitForReadAhead();
    m_nFirst = std::max(m_pFileSystem->GetFirstEnumeratedInode(), nFirst);
    m_nLast = std::min(m_pFileSystem->GetSuperBlock().GetInodesCount(), nLast);
    m_nCurrent = m_nFirst;
}

CExt2InodeEnumerator::~CExt2InodeEnumerator()
{
    WaitForReadAhead();
    if (m_pFileSystem->GetHeldBlocks() == &m_HeldBlocks)
        m_pFileSystem->SetHeldBlocks(nullptr);
    if (m_pShared != nullptr) {
        FreeMemory(m_pShared);
    } else {
        FreeMemory(m_pCache);
        FreeMemory(m_pAhead);
    }
}

bool CExt2InodeEnumerator::Stretch(uint64_t nGroup, uint64_t nFirst, uint64_t* pnTableStart, uint64_t* pnCount) const
{
    const uint64_t nBlockSize = m_pFileSystem->GetBlockSize();
    const uint32_t nPerGroup = m_pFileSystem->GetSuperBlock().GetInodesPerGroup();
    const uint64_t nTableBlocks =
        (static_cast<uint64_t>(nPerGroup) * m_pFileSystem->GetInodeSize() + nBlockSize - 1) / nBlockSize;
    const uint64_t nTableStart = m_pFileSystem->GetGroupDescTable().GetInodeTable(nGroup);
    const uint64_t nBlocks = m_pFileSystem->GetBlocksCount();
    // Only blocks of the file system are read; a table cut off by its end reads as zeros.
    if (m_pFileSystem->GetGroupDescTable().IsInodeTableLost(nGroup) || nFirst >= nTableBlocks ||
        nTableStart >= nBlocks || nFirst >= nBlocks - nTableStart)
        return false;
    const uint64_t nCount = std::min({m_nWindowBlocks, nTableBlocks - nFirst, nBlocks - (nTableStart + nFirst)});
    if (nCount * nBlockSize > m_nCacheBytes)
        return false;
    *pnTableStart = nTableStart;
    *pnCount = nCount;
    return true;
}

void CExt2InodeEnumerator::StartReadAhead(uint64_t nGroup, uint64_t nFirst, uint64_t nCount)
{
    if (!m_bReadAhead)
        return;
    WaitForReadAhead();
    m_nAheadGroup = kNone;
    // The next stretch of this table, else the first of the next table in use (the inodes of a
    // group whose table was never used are not loaded).
    uint64_t nNextGroup = nGroup;
    uint64_t nNextFirst = nFirst + nCount;
    const uint32_t nPerGroup = m_pFileSystem->GetSuperBlock().GetInodesPerGroup();
    const uint64_t nTableBlocks =
        (static_cast<uint64_t>(nPerGroup) * m_pFileSystem->GetInodeSize() + m_pFileSystem->GetBlockSize() - 1) /
        m_pFileSystem->GetBlockSize();
    if (nNextFirst >= nTableBlocks) {
        nNextFirst = 0;
        do {
            ++nNextGroup;
        } while (nNextGroup < m_pFileSystem->GetGroupCount() &&
                 m_pFileSystem->GetGroupDescTable().SkipsInodeTable(nNextGroup, m_pFileSystem->GetSuperBlock()));
        // Only groups whose inodes are enumerated.
        if (nNextGroup >= m_pFileSystem->GetGroupCount() || nNextGroup * nPerGroup >= m_nLast)
            return;
    }
    uint64_t nTableStart = 0, nNextCount = 0;
    if (!Stretch(nNextGroup, nNextFirst, &nTableStart, &nNextCount))
        return;
    if (m_pAhead == nullptr)
        m_pAhead = static_cast<uint8_t*>(AllocLargeBuffer(m_nBufferBytes));
    m_nAheadResult = AHEAD_NONE;
    m_AheadBlocks.Clear();
    const uint64_t nStart = nTableStart + nNextFirst;
    try {
        m_ReadAhead = std::thread([this, nStart, nNextCount] {
            // The same read, and the same outcomes, as the one Load would make.
            try {
                m_pFileSystem->ReadBlocks(m_pAhead, nStart, nNextCount);
                m_nAheadResult = AHEAD_READ;
                ReadBlocksAhead(m_pAhead, nNextCount * m_pFileSystem->GetBlockSize(), &m_AheadBlocks);
            } catch (const CExt2ReadSectorError&) {
                m_nAheadResult = AHEAD_FAILED;
            } catch (const std::range_error&) {
                m_nAheadResult = AHEAD_OFF_DEVICE;
            } catch (...) {
                m_nAheadResult = AHEAD_NONE;
            }
        });
    } catch (const std::system_error&) {
        // No thread: the stretch is read when it is needed.
        m_bReadAhead = false;
        return;
    }
    m_nAheadGroup = nNextGroup;
    m_nAheadFirst = nNextFirst;
    m_nAheadCount = nNextCount;
}

void CExt2InodeEnumerator::WaitForReadAhead()
{
    if (m_ReadAhead.joinable())
        m_ReadAhead.join();
}

CExt2InodeEnumerator::AHEAD_RESULT CExt2InodeEnumerator::TakeReadAhead(uint64_t nGroup, uint64_t nFirst,
                                                                       uint64_t nCount)
{
    WaitForReadAhead();
    // The blocks held belong to the stretch being left.
    m_pFileSystem->SetHeldBlocks(nullptr);
    m_HeldBlocks.Clear();
    if (m_nAheadGroup != nGroup || m_nAheadFirst != nFirst || m_nAheadCount != nCount || m_nAheadResult == AHEAD_NONE)
        return AHEAD_NONE;
    m_nAheadGroup = kNone;
    std::swap(m_pCache, m_pAhead);
    std::swap(m_HeldBlocks, m_AheadBlocks);
    if (!m_HeldBlocks.Numbers.empty())
        m_pFileSystem->SetHeldBlocks(&m_HeldBlocks);
    return m_nAheadResult;
}

void CExt2InodeEnumerator::ReadBlocksAhead(uint8_t* pStretch, uint64_t nBytes, EXT2_HELD_BLOCKS* pBlocks)
{
    using namespace ext2;
    const uint32_t nInodeSize = m_pFileSystem->GetInodeSize();
    const uint32_t nBlockSize = m_pFileSystem->GetBlockSize();
    const uint64_t nBlocks = m_pFileSystem->GetBlocksCount();
    m_Wanted.clear();
    if (nInodeSize < kInodeBytes || nBlockSize == 0)
        return;
    for (uint64_t nAt = 0; nInodeSize <= nBytes - nAt && nAt < nBytes; nAt += nInodeSize) {
        const uint8_t* pRecord = pStretch + nAt;
        const uint16_t nType = rvd::LoadLE16(pRecord + kInMode) & kModeTypeMask;
        if ((nType != kModeDirectory && nType != kModeRegular) ||
            (rvd::LoadLE32(pRecord + kInFlags) & (kFlagExtents | kFlagInlineData)) != 0)
            continue;
        // The low 32 bits of the size are enough to tell which blocks are walked first.
        const uint64_t nSize = rvd::LoadLE32(pRecord + kInSize);
        const uint64_t nSizeBlocks = nSize / nBlockSize + (nSize % nBlockSize != 0 ? 1 : 0);
        const auto want = [&](uint32_t nPointer) {
            const uint32_t nBlock = rvd::LoadLE32(pRecord + kInBlocks + 4 * nPointer);
            if (nBlock != 0 && nBlock < nBlocks)
                m_Wanted.push_back(nBlock);
        };
        if (nType == kModeDirectory)
            for (uint32_t i = 0; i < kDirectBlocks && i < nSizeBlocks; ++i)
                want(i);
        if (nSizeBlocks > kDirectBlocks)
            want(kSingleIndirect);
        if (m_Wanted.size() >= 2 * kMaxBlocksAhead)
            break;
    }
    std::sort(m_Wanted.begin(), m_Wanted.end());
    m_Wanted.erase(std::unique(m_Wanted.begin(), m_Wanted.end()), m_Wanted.end());
    // The blocks go into the stretch's buffer, after the largest stretch.
    uint8_t* pRoom = pStretch + m_nCacheBytes;
    const size_t nMaxBlocks = std::min<size_t>(kMaxBlocksAhead, (m_nBufferBytes - m_nCacheBytes) / nBlockSize);
    if (m_Wanted.size() > nMaxBlocks)
        m_Wanted.resize(nMaxBlocks);
    // Each stretch of blocks that follow on in one read; a read that fails leaves its blocks
    // to be read (and to fail) when they are asked for.
    pBlocks->Clear();
    pBlocks->pBytes = pRoom;
    size_t nKept = 0;
    for (size_t i = 0; i < m_Wanted.size();) {
        size_t nEnd = i + 1;
        while (nEnd < m_Wanted.size() && m_Wanted[nEnd] == m_Wanted[nEnd - 1] + 1 && nEnd - i < kMaxBlocksPerRead)
            ++nEnd;
        try {
            m_pFileSystem->ReadBlocks(pRoom + nKept * nBlockSize, m_Wanted[i], nEnd - i);
            pBlocks->Numbers.insert(pBlocks->Numbers.end(), m_Wanted.begin() + static_cast<std::ptrdiff_t>(i),
                                    m_Wanted.begin() + static_cast<std::ptrdiff_t>(nEnd));
            nKept += nEnd - i;
        } catch (const std::exception&) {
        }
        i = nEnd;
    }
}

void CExt2InodeEnumerator::Load(uint32_t nInode, CExt2Inode* pInode)
{
    pInode->Reset(m_pFileSystem, nInode);
    const uint32_t nPerGroup = m_pFileSystem->GetSuperBlock().GetInodesPerGroup();
    if (nInode == 0 || nInode > m_nLast)
        return;
    const uint64_t nGroup = (nInode - 1) / nPerGroup;
    // A group whose descriptor points where no table of it can lie has no inodes to read.
    if (nGroup >= m_pFileSystem->GetGroupCount() || m_pFileSystem->GetGroupDescTable().IsInodeTableLost(nGroup))
        return;
    const uint64_t nBlockSize = m_pFileSystem->GetBlockSize();
    const uint64_t nTableBlocks =
        (static_cast<uint64_t>(nPerGroup) * m_pFileSystem->GetInodeSize() + nBlockSize - 1) / nBlockSize;
    const uint64_t nByte = static_cast<uint64_t>((nInode - 1) % nPerGroup) * m_pFileSystem->GetInodeSize();
    const uint64_t nBlockInTable = nByte / nBlockSize;

    if (nGroup != m_nCacheGroup || nBlockInTable < m_nCacheFirst || nBlockInTable >= m_nCacheFirst + m_nCacheCount) {
        const uint64_t nTableStart = m_pFileSystem->GetGroupDescTable().GetInodeTable(nGroup);
        const uint64_t nFirst = nBlockInTable / m_nWindowBlocks * m_nWindowBlocks;
        const uint64_t nBlocks = m_pFileSystem->GetBlocksCount();
        // Only blocks of the file system are read; a table cut off by its end reads as zeros.
        if (nTableStart + nFirst >= nBlocks)
            return;
        const uint64_t nCount = std::min({m_nWindowBlocks, nTableBlocks - nFirst, nBlocks - (nTableStart + nFirst)});
        if (m_pCache == nullptr) {
            // Every stretch is at most a window, and at most a table, long; a region holds it
            // with the blocks read ahead for it (a larger window leaves them no room).
            m_nCacheBytes = std::min(m_nWindowBlocks, nTableBlocks) * nBlockSize;
            if (m_bReadAhead && m_nCacheBytes <= ENGINE_REGION_BYTES / 2) {
                // The stretch held and the one read ahead in the two halves of one region.
                m_nBufferBytes = ENGINE_REGION_BYTES / 2;
                m_pShared = static_cast<uint8_t*>(AllocLargeBuffer(ENGINE_REGION_BYTES));
                m_pCache = m_pShared;
                m_pAhead = m_pShared + m_nBufferBytes;
            } else {
                m_nBufferBytes = std::max<uint64_t>(m_nCacheBytes, ENGINE_REGION_BYTES);
                m_pCache = static_cast<uint8_t*>(AllocLargeBuffer(m_nBufferBytes));
            }
        }
        m_nCacheGroup = kNone;
        m_bCacheRead = false;
        if (nCount * nBlockSize > m_nCacheBytes)
            return;
        const AHEAD_RESULT nAhead = TakeReadAhead(nGroup, nFirst, nCount);
        try {
            if (nAhead == AHEAD_NONE)
                m_pFileSystem->ReadBlocks(m_pCache, nTableStart + nFirst, nCount);
            else if (nAhead == AHEAD_FAILED)
                throw CExt2ReadSectorError(); // the stretch is zero-filled, as after a failed read here
            else if (nAhead == AHEAD_OFF_DEVICE)
                throw std::range_error("CExt2FileSystem::ReadBlocks");
        } catch (const CExt2ReadSectorError&) {
            // The zero-filled stretch stays cached so that its other inodes are not read again.
            m_nCacheGroup = nGroup;
            m_nCacheFirst = nFirst;
            m_nCacheCount = nCount;
            StartReadAhead(nGroup, nFirst, nCount);
            throw;
        }
        m_nCacheGroup = nGroup;
        m_nCacheFirst = nFirst;
        m_nCacheCount = nCount;
        m_bCacheRead = true;
        if (nAhead == AHEAD_NONE && m_bReadAhead) {
            // Read here, with the blocks its inodes will be walked through first, as the helper
            // reads the stretches after it: every stretch is walked the same way.
            ReadBlocksAhead(m_pCache, nCount * nBlockSize, &m_HeldBlocks);
            if (!m_HeldBlocks.Numbers.empty())
                m_pFileSystem->SetHeldBlocks(&m_HeldBlocks);
        }
        StartReadAhead(nGroup, nFirst, nCount);
    }
    if (nBlockInTable >= m_nCacheFirst + m_nCacheCount)
        return;
    pInode->SetRawData(m_pCache + (nBlockInTable - m_nCacheFirst) * nBlockSize + nByte % nBlockSize);
}

bool CExt2InodeEnumerator::LoadHeld(uint32_t nInode, CExt2Inode* pInode) const
{
    const uint8_t* pRecord = GetHeldRecord(nInode);
    if (pRecord == nullptr)
        return false;
    pInode->Reset(m_pFileSystem, nInode);
    pInode->SetRawData(pRecord);
    return true;
}

const uint8_t* CExt2InodeEnumerator::GetHeldRecord(uint32_t nInode) const
{
    // Where CExt2FileSystem::LocateInode puts the record.
    const uint32_t nPerGroup = m_pFileSystem->GetSuperBlock().GetInodesPerGroup();
    if (!m_bCacheRead || nInode == 0 || nPerGroup == 0)
        return nullptr;
    const uint64_t nGroup = (nInode - 1) / nPerGroup;
    if (nGroup != m_nCacheGroup)
        return nullptr;
    const uint64_t nBlockSize = m_pFileSystem->GetBlockSize();
    const uint64_t nByte = static_cast<uint64_t>((nInode - 1) % nPerGroup) * m_pFileSystem->GetInodeSize();
    const uint64_t nBlockInTable = nByte / nBlockSize;
    if (nBlockInTable < m_nCacheFirst || nBlockInTable >= m_nCacheFirst + m_nCacheCount)
        return nullptr;
    // The inode size divides the block size: the record lies inside its block.
    return m_pCache + (nBlockInTable - m_nCacheFirst) * nBlockSize + nByte % nBlockSize;
}
