#include "Ext2TreeBuilder.h"

#include <algorithm>
#include <cinttypes>
#include <exception>
#include <string>

#include "ClusterUseBitMap.h"
#include "EngineSettings.h"
#include "IStorageDevice.h"
#include "RAWTreeBuilder.h"
#include "RawFileAnalyser.h"
#include "RawFileInfo.h"
#include "Ext2BlockBitmap.h"
#include "Ext2CarvedFileLayout.h"
#include "Ext2DirIterator.h"
#include "Ext2FileProperties.h"
#include "Ext2FileSystem.h"
#include "Ext2Inode.h"
#include "Ext2InodeEnumerator.h"
#include "Ext2TreeBuilderLimits.h"
#include "FileNode.h"
#include "FileSystemNode.h"
#include "ProgressRecord.h"
#include "Pubic.h"
#include "StructuredException.h"
#include "Veskel.h"

using namespace ext2;
using namespace ext2_build;

namespace {

const char* FileSystemName(int nKind)
{
    switch (nKind) {
    case FILE_SYSTEM_EXT2:
        return "Ext2";
    case FILE_SYSTEM_EXT3:
        return "Ext3";
    default:
        return "Ext?";
    }
}

} // namespace

CExt2TreeBuilder::CExt2TreeBuilder()
    : m_bStop(0), m_nReadThreads(0), m_pSharedGroups(nullptr), m_nNameChunkBytes(kNameChunkBytes), m_nNameChunkFree(0),
      m_nOption(0), m_pProgress(nullptr), m_pnCancel(nullptr), m_nGroupsPassed(0), m_nGroupCount(0),
      m_pFileSystem(nullptr), m_pContainer(nullptr), m_nIndex(0), m_pRoot(nullptr), m_nBlockBudget(0)
{
}

CExt2TreeBuilder::~CExt2TreeBuilder()
{
    // A finished build has handed its nodes over; anything still held belongs to a build that
    // did not finish.
    DeleteNodes(true);
}

void CExt2TreeBuilder::SetProgress(SEARCH_PROGRESS* pProgress, CANCEL_FLAG* pnCancel)
{
    m_pProgress = pProgress;
    m_pnCancel = pnCancel;
}

CFileSystemNode* CExt2TreeBuilder::BuildTree(IStorageDevice* pDevice, int32_t nOption, uint64_t ullSuperBlockSector,
                                             int32_t bBlockBits)
{
    m_nOption = nOption;
    CExt2FileSystem* pFileSystem = nullptr;
    try {
        pFileSystem = new CExt2FileSystem(pDevice, ullSuperBlockSector);
    } catch (const std::exception&) {
        return nullptr;
    }
    CFileSystemNode* pRoot = Build(pFileSystem, bBlockBits != 0);
    delete pFileSystem;
    return pRoot;
}

namespace {

// A carved hit is no lost file when it starts inside a block that a file of the tree uses. As in
// every cluster-use bitmap, a sector outside the volume counts as used: the hits there belong to
// the trees of the volumes that hold them (or to none), not to this volume's carved files.
class CExt2UsedBlocks : public IIsClusterUsed {
public:
    CExt2UsedBlocks(const CExt2TreeBuilder::CBlockBits& bits, uint64_t ullStart, uint32_t nSectorsPerBlock)
        : m_Bits(bits), m_ullStart(ullStart), m_nSectorsPerBlock(nSectorsPerBlock != 0 ? nSectorsPerBlock : 1)
    {
    }
    bool IsClusterUsed(uint64_t ullSector) override
    {
        if (ullSector < m_ullStart)
            return true;
        const uint64_t ullBlock = (ullSector - m_ullStart) / m_nSectorsPerBlock;
        return ullBlock >= m_Bits.size() || m_Bits[static_cast<size_t>(ullBlock)];
    }

private:
    const CExt2TreeBuilder::CBlockBits& m_Bits;
    uint64_t m_ullStart;
    uint32_t m_nSectorsPerBlock;
};

// The volume's block bitmap as the carving asks it: a carved file stops at a block in use now.
class CExt2AllocatedBlocks : public IAllocatedSectors {
public:
    CExt2AllocatedBlocks(CExt2BlockBitmap* pBitmap, uint64_t ullStart, uint32_t nSectorsPerBlock, uint64_t nBlocks)
        : m_pBitmap(pBitmap), m_ullStart(ullStart), m_nSectorsPerBlock(nSectorsPerBlock != 0 ? nSectorsPerBlock : 1),
          m_nBlocks(nBlocks)
    {
    }
    uint64_t FindAllocatedSector(uint64_t ullFrom, uint64_t ullEnd) override
    {
        if (ullFrom >= ullEnd || ullFrom < m_ullStart || m_pBitmap == nullptr)
            return ullEnd;
        const uint64_t nLast = (ullEnd - 1 - m_ullStart) / m_nSectorsPerBlock;
        for (uint64_t nBlock = (ullFrom - m_ullStart) / m_nSectorsPerBlock; nBlock <= nLast && nBlock < m_nBlocks;
             ++nBlock) {
            if (m_pBitmap->GetState(nBlock) == CExt2BlockBitmap::kBlockInUse)
                return std::max(ullFrom, m_ullStart + nBlock * m_nSectorsPerBlock);
        }
        return ullEnd;
    }
    uint64_t GetVolumeEndSector() override { return m_ullStart + m_nBlocks * m_nSectorsPerBlock; }

private:
    CExt2BlockBitmap* m_pBitmap;
    uint64_t m_ullStart;
    uint32_t m_nSectorsPerBlock;
    uint64_t m_nBlocks;
};

} // namespace

CFileSystemNode* CExt2TreeBuilder::BuildTree(CExt2FileSystem* pFileSystem, int32_t nOption,
                                             CRawFileInfoContainer* pContainer, int32_t nIndex)
{
    m_nOption = nOption;
    m_pContainer = pContainer;
    m_nIndex = nIndex;
    if (pFileSystem == nullptr)
        return nullptr;
    CFileSystemNode* pRoot = Build(pFileSystem, true);
    if (pRoot == nullptr)
        return nullptr;
    CExt2FileProperties* pProperties = Properties(pRoot);
    const std::string strName = std::to_string(static_cast<int64_t>(nIndex) + 1) + " " + pProperties->GetName();
    pProperties->SetName(strName.c_str(), strName.size());
    // The carved files of the scan hang under this root, less those inside blocks the files found
    // here use. This build reports no progress and cannot be cancelled.
    if (m_pContainer != nullptr && GetEngineSettings()->m_bScanRaw != 0) {
        CExt2UsedBlocks used(m_UsedBlocks, pFileSystem->GetPartitionStart(), pFileSystem->GetSectorsPerBlock());
        // The build's own bitmap is gone with it; this one reads a group's bitmap when a carved
        // file first reaches it.
        CExt2BlockBitmap bitmap(pFileSystem);
        CExt2AllocatedBlocks allocated(&bitmap, pFileSystem->GetPartitionStart(), pFileSystem->GetSectorsPerBlock(),
                                       pFileSystem->GetBlocksCount());
        CRAWTreeBuilder builder;
        builder.SetAllocationMap(&allocated);
        // With block maps, a carved file is laid over the volume as the file system writes one.
        CExt2CarvedFileLayout layout(pFileSystem, GetCarvedWalkBound());
        if (CExt2CarvedFileLayout::UsesBlockMaps(*pFileSystem))
            builder.SetCarvedFileLayout(&layout);
        if (CFileSystemNode* pRawRoot =
                builder.BuildTree(pFileSystem->GetDevice(), m_pContainer->GetIterator(), &used, 0))
            pRoot->AddChild(pRawRoot);
    }
    return pRoot;
}

void CExt2TreeBuilder::Reset()
{
    DeleteNodes(true);
    m_bStop = 0;
    m_UsedBlocks.clear();
    m_nGroupsPassed = 0;
    m_nGroupCount = 0;
    // The zone may have changed since the last build.
    m_Times.Clear();
}

CFileSystemNode* CExt2TreeBuilder::Build(CExt2FileSystem* pFileSystem, bool bBlockBits)
{
    // The phase-1 inodes live in the collected heap, which sees only the stacks of the threads
    // it knows: the scan thread must be one of them for as long as it holds such inodes.
    CExt2CollectorThread collectorThread;
    Reset();
    m_pFileSystem = pFileSystem;
    m_pBitmap.reset(new CExt2BlockBitmap(pFileSystem));
    m_nBlockBudget = kBudgetPerBlock * pFileSystem->GetBlocksCount() + kBudgetBase;
    // About one file, one node and one entry name per inode.
    const uint64_t nInodes = pFileSystem->GetSuperBlock().GetInodesCount();
    m_Files.Expect(nInodes);
    m_Names.Expect(nInodes);
    m_nNameChunkBytes = m_Names.IsLarge() ? CExt2ChunkList<char>::kChunkBytes : kNameChunkBytes;
    try {
        MakeRoot();
        if (bBlockBits)
            m_UsedBlocks.assign(pFileSystem->GetBlocksCount(), false);
    } catch (const std::exception& e) {
        LogExt2Exception(e);
        DeleteNodes(true);
        m_pFileSystem = nullptr;
        m_pBitmap.reset();
        return nullptr;
    }

    try {
        ReadInodes(!bBlockBits);
    } catch (const std::exception& e) {
        // What was read so far still makes a tree.
        LogExt2Exception(e);
    }

    MarkLostGroups();

    bool bLinked = false;
    if (m_bStop == 0) {
        try {
            bLinked = LinkTree();
        } catch (const std::exception& e) {
            LogExt2Exception(e);
        }
    }
    m_pFileSystem = nullptr;
    m_pBitmap.reset();
    if (!bLinked) {
        DeleteNodes(true);
        return nullptr;
    }

    // Files whose final name the file-type filter refused were left unlinked.
    for (const FILE_ENTRY& file : m_Files)
        if (file.pNode->GetParent() == nullptr)
            DeleteNode(file.pNode);
    for (const DIRECTORY& directory : m_Directories)
        if (directory.pNode->GetParent() == nullptr)
            DeleteNode(directory.pNode);
    for (CFileNode* pLink : m_Links)
        if (pLink->GetParent() == nullptr)
            DeleteNode(pLink);
    ReleaseLists();
    CFileSystemNode* pRoot = m_pRoot;
    m_pRoot = nullptr;
    pRoot->RecountStatistics();
    return pRoot;
}

CFileSystemNode* CExt2TreeBuilder::MakeRoot()
{
    CExt2FileSystem* pFs = m_pFileSystem;
    m_pRoot = CreateFileSystemNode();
    CExt2FileProperties* pProperties = new CExt2FileProperties();
    m_pRoot->SetProperties(pProperties);

    std::string strName = FileSystemName(pFs->GetFileSystemKind());
    char szLabel[kVolumeNameBytes + 1] = {};
    const size_t nLabel = pFs->GetVolumeName(szLabel);
    if (nLabel != 0) {
        // The label becomes part of a name shown and written out as a folder: only letters and
        // digits are kept as they are.
        strName += "(";
        for (size_t i = 0; i < nLabel; ++i) {
            const char c = szLabel[i];
            const bool bPlain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            strName += bPlain ? c : '_';
        }
        strName += ")";
    }
    pProperties->SetName(strName.c_str(), strName.size());
    pProperties->SetAttributes(FILE_ATTR_DIRECTORY);
    pProperties->SetInodeNumber(kRootInode);
    m_pRoot->SetFileSystemKind(pFs->GetFileSystemKind());
    m_pRoot->SetPartitionInfo(pFs->GetPartitionStart(), static_cast<int32_t>(pFs->GetSectorsPerBlock()));

    try {
        CExt2Inode root;
        root.Load(pFs, kRootInode);
        if (root.IsUsable())
            m_RootNames = ListDirectory(root, nullptr, nullptr);
    } catch (const std::exception&) {
        // Without the root directory's names its files are listed by inode number.
    }
    return m_pRoot;
}

void CExt2TreeBuilder::MarkLostGroups()
{
    const CExt2GroupDescTable& table = m_pFileSystem->GetGroupDescTable();
    const uint64_t nLost = table.GetLostInodeTableCount();
    const uint32_t nPerGroup = m_pFileSystem->GetSuperBlock().GetInodesPerGroup();
    if (nLost == 0 || nPerGroup == 0 || m_pRoot == nullptr)
        return;
    std::string strGroups;
    for (uint64_t g = 0, nShown = 0; g < table.GetCount() && nShown < 10; ++g)
        if (table.IsInodeTableLost(g))
            strGroups += (nShown++ == 0 ? "" : ", ") + std::to_string(g);
    LogInfo("Ext2 volume at sector %" PRIu64 ": the inode tables of %" PRIu64
            " of its %u block groups (%s%s) lie where "
            "none of theirs can; their inodes are not read\n",
            m_pFileSystem->GetPartitionStart(), nLost, m_pFileSystem->GetGroupCount(), strGroups.c_str(),
            nLost > 10 ? ", ..." : "");
    Properties(m_pRoot)->SetContentMark(CONTENT_MARK_UNREADABLE);
    const auto namesLost = [&](const NAME_RANGE& names) {
        const CNameList& list = NameList(names);
        for (size_t i = names.nFirst; i < names.nFirst + names.nCount; ++i)
            if (!list[i].bDeleted && list[i].nInode != 0 && table.IsInodeTableLost((list[i].nInode - 1) / nPerGroup))
                return true;
        return false;
    };
    for (const DIRECTORY& directory : m_Directories)
        if (namesLost(directory.Names))
            Properties(directory.pNode)->SetContentMark(CONTENT_MARK_UNREADABLE);
}

bool CExt2TreeBuilder::CancelRequested() const
{
    return ::IsCancelRequested(m_pnCancel);
}

void CExt2TreeBuilder::SetPhase(const char* pszTitle, const char* pszDetail)
{
    if (m_pProgress == nullptr)
        return;
    rvd::ProgressSetTitle(m_pProgress, pszTitle);
    rvd::ProgressSetDetail(m_pProgress, pszDetail);
    rvd::ProgressSetStatus(m_pProgress, 0);
}

CExt2FileProperties* CExt2TreeBuilder::Properties(const CFileNode* pNode)
{
    return static_cast<CExt2FileProperties*>(pNode->GetProperties());
}

void CExt2TreeBuilder::DeleteNode(CFileNode* pNode)
{
    delete pNode->GetProperties();
    DestroyFileNode(pNode);
}

void CExt2TreeBuilder::DeleteNodes(bool bAlsoRoot)
{
    // Every node made is in one of the three lists until they are released, linked or not.
    for (const FILE_ENTRY& file : m_Files)
        DeleteNode(file.pNode);
    for (const DIRECTORY& directory : m_Directories)
        DeleteNode(directory.pNode);
    for (CFileNode* pLink : m_Links)
        DeleteNode(pLink);
    ReleaseLists();
    if (bAlsoRoot && m_pRoot != nullptr) {
        delete m_pRoot->GetProperties();
        DestroyFileSystemNode(m_pRoot);
        m_pRoot = nullptr;
    }
}

void CExt2TreeBuilder::ReleaseLists()
{
    m_Files.clear();
    m_Directories.clear();
    m_Directories.shrink_to_fit();
    m_Links.clear();
    m_Links.shrink_to_fit();
    m_Names.clear();
    m_PartNames.clear();
    for (char* pChunk : m_NameChunks)
        FreeMemory(pChunk);
    m_NameChunks.clear();
    m_NameChunks.shrink_to_fit();
    m_nNameChunkFree = 0;
    m_RootNames = NAME_RANGE();
}
