#include "Ext2CarvedFileLayout.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "DataRunList.h"
#include "Ext2BlockBitmap.h"
#include "Ext2FileSystem.h"
#include "Ext2Layout.h"

namespace {

// Single, double and triple indirect blocks.
const int kMaxDepth = 3;

} // namespace

CExt2CarvedFileLayout::CExt2CarvedFileLayout(CExt2FileSystem* pFileSystem, uint64_t ullMaxBytes)
    : m_pFileSystem(pFileSystem), m_pDevice(pFileSystem->GetDevice()), m_pBitmap(new CExt2BlockBitmap(pFileSystem)),
      m_View(this), m_ullPartitionStart(pFileSystem->GetPartitionStart()),
      m_nSectorsPerBlock(pFileSystem->GetSectorsPerBlock()), m_nBlockSize(pFileSystem->GetBlockSize()),
      m_nBlocksCount(pFileSystem->GetBlocksCount()), m_nMaxBlocks(0), m_ullFileStart(0), m_bStepOverKept(false),
      m_nMapped(0), m_nLastData(0)
{
    if (m_nBlockSize != 0) {
        const uint64_t nBlocks = ullMaxBytes / m_nBlockSize + 2;
        m_nMaxBlocks = std::min<uint64_t>(nBlocks, m_nBlocksCount);
    }
    m_Block.resize(m_nBlockSize);
}

CExt2CarvedFileLayout::~CExt2CarvedFileLayout()
{
    delete m_pBitmap;
}

bool CExt2CarvedFileLayout::UsesBlockMaps(const CExt2FileSystem& fileSystem)
{
    // Extent trees hold no map blocks among the data.
    return (fileSystem.GetSuperBlock().GetIncompatFeatures() & ext2::kIncompatExtents) == 0;
}

IStorageDevice* CExt2CarvedFileLayout::OpenFile(uint64_t ullStartSector)
{
    m_Extents.clear();
    if (m_nSectorsPerBlock == 0 || m_nBlockSize < 1024 || m_nMaxBlocks <= ext2::kDirectBlocks ||
        ullStartSector < m_ullPartitionStart || (ullStartSector - m_ullPartitionStart) % m_nSectorsPerBlock != 0)
        return nullptr;
    const uint64_t nFirst = (ullStartSector - m_ullPartitionStart) / m_nSectorsPerBlock;
    if (nFirst == 0 || nFirst >= m_nBlocksCount)
        return nullptr;
    m_ullFileStart = ullStartSector;
    // First as a write lays a file over the blocks the file system keeps for itself; then, if
    // that stepped over any, in one piece up to the first indirect block.
    if (MapFile(nFirst, true))
        return &m_View;
    const bool bStepped =
        !m_Extents.empty() && m_Extents.front().nCount < std::min<uint64_t>(m_nMapped, ext2::kDirectBlocks);
    if (bStepped && MapFile(nFirst, false))
        return &m_View;
    m_Extents.clear();
    return nullptr;
}

bool CExt2CarvedFileLayout::MapFile(uint64_t nFirstBlock, bool bStepOverKept)
{
    m_bStepOverKept = bStepOverKept;
    m_Extents.clear();
    m_nMapped = 0;
    m_nLastData = 0;
    uint64_t nBlock = nFirstBlock;
    for (uint64_t i = 0; i < ext2::kDirectBlocks; ++i) {
        if (i > 0)
            nBlock = NextBlock(nBlock);
        if (nBlock >= m_nBlocksCount)
            return false;
        AddData(nBlock);
    }
    // The single indirect block must lie inline; the double and triple ones follow the data
    // their predecessors map, as long as each is full.
    MAP_RESULT result = MAP_NOT_A_MAP;
    for (int nDepth = 1; nDepth <= kMaxDepth; ++nDepth) {
        if (nDepth > 1 && (result != MAP_FULL || m_nMapped >= m_nMaxBlocks))
            break;
        const uint64_t nNext = NextBlock(m_nLastData);
        result = MapBlock(nNext, nDepth);
        if (result == MAP_NOT_A_MAP && nNext != m_nLastData + 1)
            result = MapBlock(m_nLastData + 1, nDepth);
        if (result == MAP_NOT_A_MAP && nDepth == 1)
            return false;
    }
    return true;
}

CExt2CarvedFileLayout::MAP_RESULT CExt2CarvedFileLayout::MapBlock(uint64_t nBlock, int nDepth)
{
    // A map block lies further on than every block mapped so far.
    if (nBlock <= m_nLastData || nBlock >= m_nBlocksCount || m_nMapped >= m_nMaxBlocks)
        return MAP_NOT_A_MAP;
    try {
        m_pFileSystem->ReadBlocks(m_Block.data(), nBlock, 1);
    } catch (const std::exception&) {
        return MAP_NOT_A_MAP;
    }
    // Its entries: block numbers rising from the block right after it (or the next one a write
    // takes), each valid, then nothing but zeros.
    const uint32_t nPointers = m_nBlockSize / 4;
    std::vector<uint32_t, CEngineAllocator<uint32_t>> entries(nPointers);
    uint32_t nUsed = 0;
    for (uint32_t i = 0; i < nPointers; ++i) {
        entries[i] = rvd::LoadLE32(m_Block.data() + i * 4);
        if (entries[i] != 0 && nUsed == i)
            ++nUsed;
        else if (entries[i] != 0)
            return MAP_NOT_A_MAP;
    }
    if (nUsed == 0)
        return MAP_NOT_A_MAP;
    if (entries[0] != nBlock + 1 && entries[0] != NextBlock(nBlock))
        return MAP_NOT_A_MAP;
    for (uint32_t i = 0; i < nUsed; ++i) {
        if (entries[i] >= m_nBlocksCount || (i > 0 && entries[i] <= entries[i - 1]))
            return MAP_NOT_A_MAP;
    }
    for (uint32_t i = 0; i < nUsed; ++i) {
        if (nDepth == 1) {
            AddData(entries[i]);
            if (m_nMapped >= m_nMaxBlocks)
                return MAP_ENDED;
            continue;
        }
        const MAP_RESULT result = MapBlock(entries[i], nDepth - 1);
        // A first entry that maps nothing makes this block no map block either; a later one
        // ends the file's map there.
        if (result == MAP_NOT_A_MAP)
            return i == 0 ? MAP_NOT_A_MAP : MAP_ENDED;
        if (result == MAP_ENDED)
            return MAP_ENDED;
    }
    return nUsed == nPointers ? MAP_FULL : MAP_ENDED;
}

uint64_t CExt2CarvedFileLayout::NextBlock(uint64_t nBlock)
{
    if (!m_bStepOverKept)
        return nBlock + 1;
    // Blocks in use in the volume as it is now: its own structures lie where they lay when the
    // file was written. A longer stretch in use than a group is no such structure.
    const uint64_t nLimit = std::max<uint64_t>(m_pFileSystem->GetSuperBlock().GetBlocksPerGroup(), 1);
    uint64_t nNext = nBlock + 1;
    for (uint64_t nSteps = 0; nNext < m_nBlocksCount && m_pBitmap->IsInUse(nNext); ++nNext, ++nSteps) {
        if (nSteps >= nLimit)
            return nBlock + 1;
    }
    return nNext;
}

void CExt2CarvedFileLayout::AddData(uint64_t nBlock)
{
    if (!m_Extents.empty() && m_Extents.back().nPhysical + m_Extents.back().nCount == nBlock)
        ++m_Extents.back().nCount;
    else
        m_Extents.push_back(EXTENT{m_nMapped, nBlock, 1});
    ++m_nMapped;
    m_nLastData = nBlock;
}

uint64_t CExt2CarvedFileLayout::MapSector(uint64_t ullSector, uint64_t ullWanted, uint64_t* pullCount) const
{
    const uint64_t ullPerBlock = m_nSectorsPerBlock;
    if (m_Extents.empty()) {
        *pullCount = ullWanted;
        return m_ullFileStart + ullSector;
    }
    const uint64_t nLogical = ullSector / ullPerBlock;
    const uint64_t ullInBlock = ullSector % ullPerBlock;
    auto it = std::upper_bound(m_Extents.begin(), m_Extents.end(), nLogical,
                               [](uint64_t n, const EXTENT& extent) { return n < extent.nLogical; });
    // The extents start at logical block 0, so there is one at or before every block.
    const EXTENT& extent = *(it - 1);
    const uint64_t nEnd = extent.nLogical + extent.nCount;
    const uint64_t nPhysical = extent.nPhysical + (nLogical - extent.nLogical);
    if (nLogical < nEnd || it != m_Extents.end()) {
        *pullCount = std::min<uint64_t>(ullWanted, (nEnd - nLogical) * ullPerBlock - ullInBlock);
    } else {
        // Past the map the file goes on in one piece.
        *pullCount = ullWanted;
    }
    return m_ullPartitionStart + nPhysical * ullPerBlock + ullInBlock;
}

void CExt2CarvedFileLayout::GetFileRuns(uint64_t ullSize, CRAWDataRunList* pRuns)
{
    if (pRuns == nullptr)
        return;
    const uint64_t ullSectors = ullSize / 512 + (ullSize % 512 != 0 ? 1 : 0);
    uint64_t ullRunStart = 0, ullRunLength = 0;
    for (uint64_t ullDone = 0; ullDone < ullSectors;) {
        uint64_t ullCount = 0;
        const uint64_t ullAt = MapSector(ullDone, ullSectors - ullDone, &ullCount);
        if (ullRunLength != 0 && ullRunStart + ullRunLength == ullAt) {
            ullRunLength += ullCount;
        } else {
            if (ullRunLength != 0)
                pRuns->AddRun(ullRunStart, ullRunLength);
            ullRunStart = ullAt;
            ullRunLength = ullCount;
        }
        ullDone += ullCount;
    }
    if (ullRunLength != 0 || ullSectors == 0)
        pRuns->AddRun(ullSectors == 0 ? m_ullFileStart : ullRunStart, ullRunLength);
}

int CExt2CarvedFileLayout::CFileView::ReadSectors(void* pBuffer, uint64_t ullStart, uint64_t ullCount)
{
    CExt2CarvedFileLayout* pLayout = m_pLayout;
    uint8_t* p = static_cast<uint8_t*>(pBuffer);
    int nResult = 1;
    while (ullCount > 0) {
        uint64_t ullPiece = 0;
        uint64_t ullAt = 0;
        if (ullStart < pLayout->m_ullFileStart) {
            ullPiece = std::min<uint64_t>(ullCount, pLayout->m_ullFileStart - ullStart);
            ullAt = ullStart;
        } else {
            ullAt = pLayout->MapSector(ullStart - pLayout->m_ullFileStart, ullCount, &ullPiece);
        }
        if (!CExt2FileSystem::ReadDeviceSectors(pLayout->m_pDevice, p, ullAt, ullPiece))
            nResult = 0;
        p += ullPiece * 512;
        ullStart += ullPiece;
        ullCount -= ullPiece;
    }
    return nResult;
}

uint64_t CExt2CarvedFileLayout::CFileView::GetTotalSectors()
{
    return m_pLayout->m_pDevice->GetTotalSectors();
}

int CExt2CarvedFileLayout::CFileView::GetSectorSize()
{
    return m_pLayout->m_pDevice->GetSectorSize();
}
