// Phase 1 of the Ext2/3 tree build: the inode tables read group by group, on one thread or split
// over several, and the entries the parts collected taken into one list.
#include "Ext2TreeBuilder.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include "Ext2BlockBitmap.h"
#include "Ext2Inode.h"
#include "Ext2InodeEnumerator.h"
#include "Ext2TreeBuilderLimits.h"
#include "ProgressRecord.h"
#include "StructuredException.h"

using namespace ext2;
using namespace ext2_build;

namespace {

// Phase 1 on several threads: one per this many inodes at least, at most kMaxReadThreads.
const uint64_t kInodesPerReadThread = 16384;
const unsigned kMaxReadThreads = 4;

// Frees the phase-1 inode when it is no longer needed, whatever the path, so the collected heap
// does not grow until it collects.
class CCollectedInode {
public:
    CCollectedInode() : m_pInode(CExt2Inode::NewCollected()) {}
    ~CCollectedInode() { CExt2Inode::FreeCollected(m_pInode); }
    CCollectedInode(const CCollectedInode&) = delete;
    CCollectedInode& operator=(const CCollectedInode&) = delete;
    CExt2Inode* Get() const { return m_pInode; }

private:
    CExt2Inode* m_pInode;
};

} // namespace

bool CExt2TreeBuilder::OnGroupChange()
{
    // Parts read on other threads report no progress; the calling thread's part reports the
    // groups all of them passed.
    const uint32_t nPassed = m_pSharedGroups != nullptr ? m_pSharedGroups->fetch_add(1) : m_nGroupsPassed++;
    if (m_pProgress != nullptr && m_nGroupCount != 0)
        rvd::ProgressSetPercent(m_pProgress, static_cast<DWORD>(static_cast<uint64_t>(nPassed) * 100 / m_nGroupCount));
    if (CancelRequested()) {
        if (m_pProgress != nullptr)
            rvd::ProgressSetTitle(m_pProgress, "Canceling...");
        m_bStop = 1;
        return false;
    }
    return true;
}

void CExt2TreeBuilder::ReadInodes(bool bShared)
{
    SetPhase("Phase 1 of 2", "Reading files...");
    // A node, its properties, name and runs for nearly every inode.
    const CEngineThreadSlabs slabs;
    m_nGroupCount = m_pFileSystem->GetGroupCount();
    m_nGroupsPassed = 0;
    const unsigned nThreads = bShared ? ReadThreads() : 1;
    if (nThreads > 1 && ReadInodesOnThreads(nThreads))
        return;
    CExt2InodeEnumerator inodes(m_pFileSystem);
    ReadGroups(0, m_nGroupCount, inodes);
}

bool CExt2TreeBuilder::ReadGroups(uint32_t nFirstGroup, uint32_t nEndGroup, CExt2InodeEnumerator& inodes)
{
    CExt2FileSystem* pFs = m_pFileSystem;
    const uint32_t nPerGroup = pFs->GetSuperBlock().GetInodesPerGroup();
    bool bFirst = true;
    uint32_t nGroup = 0;

    const uint64_t nFirstInode = static_cast<uint64_t>(nFirstGroup) * nPerGroup + 1;
    const uint64_t nLastInode = static_cast<uint64_t>(nEndGroup) * nPerGroup;
    if (nFirstGroup >= nEndGroup || nFirstInode > UINT32_MAX)
        return true;
    inodes.SetRange(static_cast<uint32_t>(nFirstInode),
                    static_cast<uint32_t>(std::min<uint64_t>(nLastInode, UINT32_MAX)));
    // One object serves every inode: each load starts by resetting it, and nothing keeps it past
    // its own inode (one allocation and free in the collected heap per inode was about 3% of
    // the instructions of an EXT3 quick scan with the store).
    const CCollectedInode collected;
    CExt2Inode* pInode = collected.Get();
    for (inodes.Begin(); !inodes.IsEnd(); inodes.Next()) {
        const uint32_t nInode = inodes.GetInodeNumber();
        // The root node stands for the root directory (a superblock whose first inode is below
        // 11 would otherwise enumerate it once more).
        if (nInode == kRootInode)
            continue;
        if (pFs->GetGroupDescTable().SkipsInodeTable((nInode - 1) / nPerGroup, pFs->GetSuperBlock()))
            continue;
        try {
            inodes.Load(pInode);
        } catch (const std::range_error&) {
            // The inode table runs off the device: nothing further can be read.
            return false;
        } catch (const std::exception&) {
            continue;
        }
        const uint32_t nThisGroup = (nInode - 1) / nPerGroup;
        if (bFirst || nThisGroup != nGroup) {
            bFirst = false;
            nGroup = nThisGroup;
            if (!OnGroupChange())
                return false;
        }
        // An attribute's value kept in an inode is part of the file whose attribute it is, not a
        // lost file.
        if (!pInode->IsUsable() || pInode->HoldsAttributeValue())
            continue;
        CFileNode* pNode = MakeNode(*pInode, &inodes);
        if (pInode->IsDirectory()) {
            DIRECTORY directory{pNode, kRootInode, nInode, NAME_RANGE()};
            directory.Names = ListDirectory(*pInode, &directory.nParent, &inodes);
            m_Directories.push_back(directory);
        } else {
            m_Files.push_back(FILE_ENTRY{nInode, false, pNode});
        }
    }
    return true;
}

unsigned CExt2TreeBuilder::ReadThreads() const
{
    IStorageDevice* pDevice = m_pFileSystem->GetDevice();
    if (pDevice == nullptr || pDevice->CanReadConcurrently() == 0 || m_nGroupCount < 2)
        return 1;
    if (m_nReadThreads != 0)
        return std::min<unsigned>(m_nReadThreads, m_nGroupCount);
    // A small volume is read before threads would have started.
    const uint64_t nByInodes = m_pFileSystem->GetSuperBlock().GetInodesCount() / kInodesPerReadThread;
    const unsigned nProcessors = std::max(1u, std::thread::hardware_concurrency());
    return std::max(1u, std::min({kMaxReadThreads, nProcessors / 2, m_nGroupCount,
                                  static_cast<unsigned>(std::min<uint64_t>(nByInodes, kMaxReadThreads))}));
}

std::vector<uint32_t> CExt2TreeBuilder::SplitGroups(unsigned nParts) const
{
    // Each part gets groups of about equal work: a group costs what its inodes in use cost
    // (as its descriptor counts them), and a little for each of its other inodes, which are
    // read too and may hold deleted files. The counts only balance the parts.
    const CExt2FileSystem* pFs = m_pFileSystem;
    const uint32_t nGroups = m_nGroupCount;
    const uint32_t nPerGroup = pFs->GetSuperBlock().GetInodesPerGroup();
    const CExt2GroupDescTable& table = pFs->GetGroupDescTable();
    std::vector<uint64_t> weights(nGroups, 1);
    uint64_t nTotal = 0;
    for (uint32_t g = 0; g < nGroups; ++g) {
        if (g < table.GetCount() && !table.SkipsInodeTable(g, pFs->GetSuperBlock())) {
            const uint32_t nFree =
                rvd::LoadLE16(table.GetData() + static_cast<size_t>(g) * ext2::kGroupDescBytes + kGdFreeInodes);
            weights[g] += (nPerGroup - std::min(nFree, nPerGroup)) + nPerGroup / 8;
        }
        nTotal += weights[g];
    }
    std::vector<uint32_t> starts{0};
    uint64_t nSum = 0;
    for (uint32_t g = 0; g + 1 < nGroups && starts.size() < nParts; ++g) {
        nSum += weights[g];
        if (nSum * nParts >= nTotal * starts.size())
            starts.push_back(g + 1);
    }
    return starts;
}

bool CExt2TreeBuilder::ReadInodesOnThreads(unsigned nThreads)
{
    // Each thread reads a stretch of groups that follow on, in a part builder with its own file
    // system object (its inode and held-block buffers), block and directory walks, bitmap and
    // block budget. What the parts list is handed over to this builder in group order, which
    // gives the lists a build on one thread makes. A part that ends early (cancelled, or a table
    // off the device) ends the read where a build on one thread would have stopped: the parts
    // after it are dropped.
    CExt2FileSystem* pFs = m_pFileSystem;
    const std::vector<uint32_t> starts = SplitGroups(nThreads);
    const size_t nParts = starts.size();
    struct PART {
        std::unique_ptr<CExt2FileSystem> pFileSystem;
        std::unique_ptr<CExt2TreeBuilder> pBuilder;
        uint32_t nFirstGroup = 0, nEndGroup = 0;
        bool bWhole = false; // read to its end
    };
    std::atomic<uint32_t> nPassed{0};
    std::vector<PART> parts(nParts);
    const uint64_t nInodes = pFs->GetSuperBlock().GetInodesCount();
    try {
        for (size_t i = 0; i < nParts; ++i) {
            PART& part = parts[i];
            part.nFirstGroup = starts[i];
            part.nEndGroup = i + 1 < nParts ? starts[i + 1] : m_nGroupCount;
            part.pFileSystem.reset(new CExt2FileSystem(pFs->GetDevice(), pFs->GetPartitionStart(), pFs->GetSuperBlock(),
                                                       pFs->GetGroupDescTable()));
            part.pBuilder.reset(new CExt2TreeBuilder());
            CExt2TreeBuilder& builder = *part.pBuilder;
            builder.m_nOption = m_nOption;
            builder.m_pnCancel = m_pnCancel;
            // Only the calling thread's part reports progress.
            builder.m_pProgress = i == 0 ? m_pProgress : nullptr;
            builder.m_nGroupCount = m_nGroupCount;
            builder.m_pSharedGroups = &nPassed;
            builder.m_pFileSystem = part.pFileSystem.get();
            builder.m_pBitmap.reset(new CExt2BlockBitmap(part.pFileSystem.get()));
            builder.m_nBlockBudget = kBudgetPerBlock * pFs->GetBlocksCount() + kBudgetBase;
            builder.m_Files.Expect(nInodes / nParts);
            builder.m_Names.Expect(nInodes / nParts);
            builder.m_nNameChunkBytes = builder.m_Names.IsLarge() ? CExt2ChunkList<char>::kChunkBytes : kNameChunkBytes;
        }
    } catch (const std::exception& e) {
        // The file system that opened opens again; should it not, it is read on one thread.
        LogExt2Exception(e);
        return false;
    }

    const auto readPart = [](PART* pPart) {
        CExt2TreeBuilder& builder = *pPart->pBuilder;
        try {
            CExt2InodeEnumerator inodes(builder.m_pFileSystem);
            pPart->bWhole = builder.ReadGroups(pPart->nFirstGroup, pPart->nEndGroup, inodes);
            builder.ReleaseSpareRoom();
        } catch (const std::exception& e) {
            // What the part read so far stays, as a build on one thread keeps it.
            LogExt2Exception(e);
        } catch (...) {
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(nParts);
    size_t nStarted = 1;
    for (; nStarted < nParts; ++nStarted) {
        try {
            PART* pPart = &parts[nStarted];
            threads.emplace_back([&readPart, pPart] {
                // Its phase-1 inode lives in the collected heap.
                CExt2CollectorThread collectorThread;
                const CEngineThreadSlabs slabs;
                readPart(pPart);
            });
        } catch (...) {
            // No thread: the part is read on this one.
            break;
        }
    }
    readPart(&parts[0]);
    // Parts no thread could be started for are read here, in turn.
    for (size_t i = nStarted; i < nParts; ++i)
        readPart(&parts[i]);
    for (std::thread& thread : threads)
        thread.join();

    bool bKeep = true;
    for (PART& part : parts) {
        CExt2TreeBuilder& builder = *part.pBuilder;
        if (builder.m_bStop != 0)
            m_bStop = 1;
        if (bKeep)
            TakeEntries(builder);
        // What is not handed over (the parts after one that ended early) is freed with the part.
        bKeep = bKeep && part.bWhole;
    }
    return true;
}

void CExt2TreeBuilder::ReleaseSpareRoom()
{
    // Each part's lists and name chunk were faulted in whole; the parts of a million-file volume
    // read on four threads left about 12 MiB of them unused, held until the scan ended.
    m_Files.ReleaseSpare();
    m_Names.ReleaseSpare();
    if (!m_NameChunks.empty() && m_nNameChunkBytes > kNameChunkBytes)
        ReleaseLargeBufferTail(m_NameChunks.back(), m_nNameChunkBytes - m_nNameChunkFree, m_nNameChunkBytes);
}

void CExt2TreeBuilder::TakeEntries(CExt2TreeBuilder& part)
{
    // The files are copied, and the part's list freed at once; the names stay in the part's
    // list, which this builder keeps, and so do their bytes in the part's chunks.
    for (const FILE_ENTRY& file : part.m_Files)
        m_Files.push_back(file);
    part.m_Files.clear();
    m_PartNames.emplace_back(new CNameList());
    CNameList* pNames = m_PartNames.back().get();
    pNames->swap(part.m_Names);
    for (DIRECTORY directory : part.m_Directories) {
        directory.Names.pList = pNames;
        m_Directories.push_back(directory);
    }
    part.m_Directories.clear();
    // Put before its own chunks, the chunk this builder is filling stays the last.
    m_NameChunks.insert(m_NameChunks.begin(), part.m_NameChunks.begin(), part.m_NameChunks.end());
    part.m_NameChunks.clear();
    part.m_nNameChunkFree = 0;
}
