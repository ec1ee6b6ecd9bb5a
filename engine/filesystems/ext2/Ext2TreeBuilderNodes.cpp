// Nodes of the Ext2/3 tree build: one per inode, with its properties, its inline data or its data
// runs, and the inodes loaded by name.
#include "Ext2TreeBuilder.h"

#include <algorithm>
#include <exception>

#include "Ext2BlockBitmap.h"
#include "Ext2DirIterator.h"
#include "Ext2FileProperties.h"
#include "Ext2InlineData.h"
#include "Ext2InodeEnumerator.h"
#include "FileSystemNode.h"

using namespace ext2;

CFileNode* CExt2TreeBuilder::MakeNode(const CExt2Inode& inode, const CExt2InodeEnumerator* pHeld)
{
    CExt2FileProperties* pProperties = new CExt2FileProperties();
    CFileNode* pNode = CreateFileNode();
    pNode->SetProperties(pProperties);

    // An inode read from its table has no name: the node is named when it is linked, after the
    // entry that names it, else after its number.
    if (inode.GetNameLength() != 0)
        pProperties->SetName(inode.GetName(), inode.GetNameLength());
    pProperties->SetTimes(m_Times.Convert(inode.GetChangeTime()), m_Times.Convert(inode.GetModificationTime()),
                          m_Times.Convert(inode.GetAccessTime()));
    pProperties->SetSize(inode.GetFileSize());
    pProperties->SetInodeNumber(inode.GetInodeNumber());
    pProperties->SetStatus(inode.IsDeleted() ? EXT2_STATUS_DELETED : EXT2_STATUS_LIVE);
    if (inode.IsDirectory()) {
        pProperties->SetAttributes(FILE_ATTR_DIRECTORY);
    } else {
        // A short inode (fewer blocks allocated than its size needs) is most often a sparse
        // file: its holes read as zeros and its blocks are mapped like any other file's.
        if (inode.IsShort())
            pProperties->SetAttributes(EXT2_ATTR_SHORT);
        // A fast symbolic link keeps its target text where the block pointers are: read as
        // pointers, its bytes would lead to other files' blocks. Its bytes are that text, taken
        // from the inode as a file kept in the inode itself is.
        const bool bFastSymlink = (inode.GetMode() & ext2::kModeTypeMask) == ext2::kModeSymlink &&
                                  inode.GetSizeField() < ext2::kFastSymlinkBytes;
        const bool bInline = (inode.GetFlags() & ext2::kFlagInlineData) != 0;
        if (bFastSymlink != bInline)
            SetInlineData(inode, pHeld, pProperties);
        else if (!bFastSymlink)
            SetDataRuns(inode, pProperties);
        if (inode.IsCleared())
            pProperties->SetContentMark(CONTENT_MARK_CLEARED);
    }
    return pNode;
}

const uint8_t* CExt2TreeBuilder::InodeRecord(uint32_t nInode, const CExt2InodeEnumerator* pHeld)
{
    const uint8_t* pRecord = pHeld != nullptr ? pHeld->GetHeldRecord(nInode) : nullptr;
    return pRecord != nullptr ? pRecord : m_pFileSystem->GetInodeRecord(nInode);
}

void CExt2TreeBuilder::SetInlineData(const CExt2Inode& inode, const CExt2InodeEnumerator* pHeld,
                                     CExt2FileProperties* pProperties)
{
    CExt2FileSystem* pFs = m_pFileSystem;
    uint64_t nBlock = 0;
    uint32_t nOffset = 0;
    const uint8_t* pRecord = nullptr;
    try {
        pRecord = InodeRecord(inode.GetInodeNumber(), pHeld);
    } catch (const std::exception&) {
        // An unreadable record gives no bytes; the file stays listed without them.
    }
    if (pRecord == nullptr || !pFs->LocateInode(inode.GetInodeNumber(), &nBlock, &nOffset))
        return;
    const uint32_t nRecordBytes = pFs->GetInodeSize();
    CExt2InlineData area;
    area.Read(pRecord, nRecordBytes);
    // A size past what the inode holds is damage: the bytes past it are nowhere. But where the
    // attribute that holds the rest is there and its value cannot be placed, the file is longer
    // than what can be read of it: its size stays, up to the most such a record can hold, so that
    // the copy writes the block area and says that the rest is missing.
    const bool bFastSymlink = CExt2InlineData::IsFastSymlink(pRecord, nRecordBytes);
    uint64_t ullCapacity = bFastSymlink ? CExt2InlineData::kBlockAreaBytes : area.GetCapacity();
    if (!bFastSymlink && area.IsValueRefused())
        ullCapacity = CExt2InlineData::kBlockAreaBytes + (nRecordBytes - ext2::kInodeBytes);
    pProperties->SetSize(std::min(inode.GetFileSize(), ullCapacity));
    // The record lies inside its block, and the block on the device (the table was read).
    const uint64_t ullSector =
        pFs->GetPartitionStart() + nBlock * pFs->GetSectorsPerBlock() + nOffset / STORAGE_UNIT_BYTES;
    pProperties->SetInlineData(ullSector, nRecordBytes,
                               static_cast<uint16_t>(nOffset % STORAGE_UNIT_BYTES + CExt2InlineData::kBlockAreaOffset));
}

void CExt2TreeBuilder::SetDataRuns(const CExt2Inode& inode, CExt2FileProperties* pProperties)
{
    CExt2FileSystem* pFs = m_pFileSystem;
    if (!m_pBlocks)
        m_pBlocks.reset(new CExt2BlockIterator(inode));
    else
        m_pBlocks->Reset(inode);
    CExt2BlockIterator& blocks = *m_pBlocks;
    // The walk goes to the file's size: holes (zero pointers, or a zero pointer to an indirect
    // block) become runs at block 0, which read as zeros, and a hole's whole stretch is passed
    // in one step. Data blocks are bounded by the file system's blocks, and every step by the
    // build's budget, so a damaged size or pointer tree cannot make the walk run away.
    const uint64_t nBlockSize = pFs->GetBlockSize();
    // A size past what the map can reach tells nothing: the map is walked to its reach, and the
    // file is as long as the blocks it names.
    const bool bImpossible = inode.HasImpossibleSize();
    const uint64_t nSize = bImpossible ? inode.GetMappableBytes() : inode.GetFileSize();
    const uint64_t nSizeBlocks = nSize / nBlockSize + (nSize % nBlockSize != 0 ? 1 : 0);
    const uint64_t nMaxData = pFs->GetBlocksCount();
    const bool bDeleted = inode.IsDeleted();
    // A deleted file's indirect blocks may have gone to a later file too.
    blocks.SetIndirectBlockFilter(bDeleted ? m_pBitmap.get() : nullptr);
    uint64_t nData = 0;
    m_Runs.clear();
    // A deleted file's blocks that another file took, and those whose bitmap could not be read.
    bool bTaken = false;
    bool bUnknown = false;
    // Blocks that follow on extend the last run, as IDataRunList::AddRun merges them; so do
    // holes that follow a hole.
    auto append = [&](uint64_t nStart, uint64_t nLength) {
        if (!m_Runs.empty() && m_Runs.back().ullStart == 0 && nStart == 0)
            m_Runs.back().ullLength += nLength;
        else if (!m_Runs.empty() && nStart != 0 && m_Runs.back().ullStart != 0 &&
                 m_Runs.back().ullStart + m_Runs.back().ullLength == nStart)
            m_Runs.back().ullLength += nLength;
        else
            m_Runs.push_back(DATA_RUN(nStart, nLength));
    };
    // The end of the blocks the map names (logical), those it names outside the file system
    // included: the file reaches at least that far.
    uint64_t nNamedEnd = 0;
    for (uint64_t i = 0; i < nSizeBlocks && nData < nMaxData && m_nBlockBudget != 0; --m_nBlockBudget) {
        uint64_t nHole = 0;
        const uint32_t nBlock = blocks.MapBlock(i, &nHole);
        if (nBlock == 0 && nHole == 0) {
            nNamedEnd = i + 1;
            break; // a pointer that leaves the file system: the rest is not known
        }
        if (nBlock == 0) {
            const uint64_t nLength = std::min(nHole, nSizeBlocks - i);
            append(0, nLength);
            i += nLength;
            continue;
        }
        const CExt2BlockBitmap::BlockState state =
            bDeleted && m_pBitmap ? m_pBitmap->GetState(nBlock) : CExt2BlockBitmap::kBlockFree;
        if (state == CExt2BlockBitmap::kBlockInUse) {
            // The block was given to another file after this one was deleted: its bytes are
            // that file's. It is left out as a hole, so the copy gives zeros there, and the file
            // is marked so that the copy says so.
            bTaken = true;
            append(0, 1);
            nNamedEnd = ++i;
            continue;
        }
        bUnknown = bUnknown || state == CExt2BlockBitmap::kBlockUnknown;
        append(nBlock, 1);
        ++nData;
        nNamedEnd = ++i;
        if (nBlock < m_UsedBlocks.size())
            m_UsedBlocks[nBlock] = true;
    }
    // Past the last block that has data the pointers tell nothing more: a deleted inode's may have
    // been cleared, and a damaged size may reach far past the data. The copy fills what the runs
    // leave out with zeros and says so, which is also what a trailing hole holds.
    while (!m_Runs.empty() && m_Runs.back().ullStart == 0)
        m_Runs.pop_back();
    pProperties->SetRuns(m_Runs.data(), m_Runs.size());
    // As e2fsck mends such a size: to the end of the last block the map names. Where that block
    // lies outside the file system, the copy says how much of it its blocks cover.
    // Its true size is not known, and the copy says so unless a graver mark tells more.
    if (bImpossible) {
        pProperties->SetSize(nNamedEnd * nBlockSize);
        pProperties->SetContentMark(CONTENT_MARK_SIZE_PAST_MAP);
    }
    if (bTaken && nData == 0)
        pProperties->SetContentMark(CONTENT_MARK_GONE); // every block it had is another file's now
    else if (bTaken || blocks.TookIndirectBlock())
        pProperties->SetContentMark(CONTENT_MARK_OVERWRITTEN);
    else if (bUnknown || blocks.MetUnknownIndirectBlock())
        pProperties->SetContentMark(CONTENT_MARK_UNVERIFIED);
}

bool CExt2TreeBuilder::LoadNamedInode(uint32_t nInode, const char* pName, size_t nLength,
                                      const CExt2InodeEnumerator* pHeld, CExt2Inode* pOut)
{
    try {
        if (pHeld == nullptr || !pHeld->LoadHeld(nInode, pOut))
            pOut->Load(m_pFileSystem, nInode);
        pOut->SetName(pName, nLength);
        return pOut->IsUsable();
    } catch (const std::exception&) {
        return false;
    }
}
